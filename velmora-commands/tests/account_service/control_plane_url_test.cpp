/*
 * Checks which account service address comes out of a configuration, with and without an override.
 * Each case sets the override, asks for the address, then reads the diagnostic log, which two
 * environment variables direct into a temporary folder. An override that is absent or blank gives
 * the built-in address silently, while a refused one gives the same address and leaves a log line
 * without the override's text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <velmora/commands/account_service/control_plane_url.hpp>
#include <velmora/commands/cp_url_settings.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::control_plane_url_test {
namespace {

// A file that is not there reads as empty text, which is how a case that logs nothing passes.
std::string log_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ControlPlaneUrlTest, AnOverrideIsTakenTrimmedOnlyWhereAPasswordMayGo) {
    struct Case {
        std::optional<std::string> override_url;
        std::string url;
        bool refused;  // a log line says so
    };
    const std::string built_in(kBuiltInCpUrl);
    const std::vector<Case> cases = {
        {std::nullopt, built_in, false},
        {"", built_in, false},
        {"   ", built_in, false},
        {" https://a ", "https://a", false},
        {"\thttps://cp.esempio.it/base\n", "https://cp.esempio.it/base", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080", false},
        {"http://localhost:9000", "http://localhost:9000", false},
        {"http://[::1]:9000", "http://[::1]:9000", false},
        {"http://a.com", built_in, true},
        {"ftp://x", built_in, true},
        {"cp.esempio.it", built_in, true},
    };
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string());
    env.set("VELMORA_DBG_LOG", "1");
    for (const Case& c : cases) {
        // Removed for each case, so that a refusal logged by an earlier one cannot be read as this
        // one's.
        std::filesystem::remove(folder.path() / "diag.log");
        app::Config config;
        config.cp_url_override = c.override_url;
        EXPECT_EQ(control_plane_url(config), c.url) << c.override_url.value_or("(none)");
        const std::string line = log_text(folder.path() / "diag.log");
        if (c.refused) {
            EXPECT_TRUE(line.starts_with("[shell] cp_url_override rifiutato")) << line;
            EXPECT_EQ(line.find(*c.override_url), std::string::npos) << "the address stays out";
        } else {
            EXPECT_EQ(line, "");
        }
    }
    EXPECT_EQ(built_in, "https://velmora.example");
}

}  // namespace
}  // namespace velmora::commands::control_plane_url_test
