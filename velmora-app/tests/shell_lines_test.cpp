#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <velmora/app/shell_lines.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::app::shell_lines_test {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ShellLinesTest, TimingLinesAlwaysGoToTheOverrideAndShellLinesOnlyWhileLogging) {
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    const auto log = folder.path() / "diag.log";
    env.set("VELMORA_DIAG_FILE", log.string());
    env.set("LOCALAPPDATA", (folder.path() / "unused").string());

    env.set("VELMORA_DBG_LOG", "0");
    log_timing("mount.total ms=12");
    shell_log("non scritto");
    env.set("VELMORA_DBG_LOG", "1");
    shell_log("fallback: cache locale");

    EXPECT_EQ(read_file(log), "[timing] mount.total ms=12\n[shell] fallback: cache locale\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "unused"));
}

}  // namespace
}  // namespace velmora::app::shell_lines_test
