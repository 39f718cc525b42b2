/*
 * Checks which timing and shell lines reach the log file named by VELMORA_DIAG_FILE, by writing
 * lines and comparing the whole file. The cases cover the VELMORA_DBG_LOG switch, the rotation of
 * a full log and the end of logging once the user stops it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <velmora/app/shell_lines.hpp>
#include <velmora/state/diag_file.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::app::shell_lines_test {
namespace {

// Binary, so line ends are compared as written. A file that can't be opened reads as empty.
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
    // The switch takes effect between two calls in the same process.
    env.set("VELMORA_DBG_LOG", "1");
    shell_log("fallback: cache locale");

    EXPECT_EQ(read_file(log), "[timing] mount.total ms=12\n[shell] fallback: cache locale\n");
    // With the override set, not even the data folder is created.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "unused"));
}

TEST(ShellLinesTest, TimingLinesRotateWithTheLogAtOneMebibyte) {
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    const auto log = folder.path() / "diag.log";
    env.set("VELMORA_DIAG_FILE", log.string());
    // A log exactly at the limit already rotates: the old bytes move whole and the new line starts
    // an empty file.
    const std::string full(state::kDiagRotationBytes, 'x');
    std::ofstream(log, std::ios::binary) << full;

    log_timing("sync.ripresa completata ms=3");

    EXPECT_EQ(read_file(log), "[timing] sync.ripresa completata ms=3\n");
    EXPECT_EQ(read_file(state::rotated_log_path(log)), full);
}

// Stopping is for the whole run, so it happens in a process of its own.
TEST(ShellLinesDeathTest, OnceTheUserStopsTheLogItsStopLineIsTheLastTimingLine) {
    // This style runs the test again from its start in a new process, with a folder of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    const auto log = folder.path() / "diag.log";
    env.set("VELMORA_DIAG_FILE", log.string());
    env.set("VELMORA_DBG_LOG", "1");
    // The child prints its log to stderr, where the anchored pattern leaves no room for a line
    // after "fermato".
    EXPECT_EXIT(
        {
            log_timing("prima");
            stop_timing_log("fermato");
            log_timing("mount.total ms=5");
            shell_log("dopo");
            std::fputs(read_file(log).c_str(), stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^\\[timing\\] prima\n\\[timing\\] fermato\n$");
}

}  // namespace
}  // namespace velmora::app::shell_lines_test
