/*
 * Checks how the diagnostic log path is derived from environment variables, which ScopedEnv sets
 * for each case. The platform data folders supply a default path, while VELMORA_DIAG_FILE
 * overrides whatever default the caller passes in.
 */
#include <gtest/gtest.h>

#include <velmora/state/diag_log_path.hpp>
#include <velmora/storage/testing/scoped_env.hpp>

namespace velmora::state::diag_log_path_test {
namespace {

using storage::testing::ScopedEnv;

TEST(DiagLogPathTest, TheDefaultFollowsTheLocalApplicationDataFolder) {
    struct Case {
        std::optional<std::string> local_app_data;
        std::optional<std::string> xdg_data_home;
        std::optional<std::string> home;
        std::optional<std::filesystem::path> expected;
    };
    // The first usable variable wins, in the order of the fields. HOME alone gets ".local/share"
    // inserted before the application folder, and with none of the three set there is no path at
    // all.
    const Case cases[] = {
        {"/l", "/x", "/h", "/l/Velmora/velmora-diag.log"},
        {std::nullopt, "/x", "/h", "/x/Velmora/velmora-diag.log"},
        {"", "", "/h", "/h/.local/share/Velmora/velmora-diag.log"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set("LOCALAPPDATA", c.local_app_data);
        env.set("XDG_DATA_HOME", c.xdg_data_home);
        env.set("HOME", c.home);
        EXPECT_EQ(default_diag_log_path(), c.expected);
    }
}

TEST(DiagLogPathTest, TheOverrideReplacesTheWholePath) {
    ScopedEnv env;
    // Cleared first so that a value inherited from the surrounding environment cannot decide the
    // next two checks.
    env.set("VELMORA_DIAG_FILE", std::nullopt);
    EXPECT_EQ(diag_log_path("/data/diag.log"), std::filesystem::path("/data/diag.log"));
    EXPECT_EQ(diag_log_path(std::nullopt), std::nullopt);
    // The override is taken as a full file path, and it also supplies one where the default is
    // missing.
    env.set("VELMORA_DIAG_FILE", "/elsewhere/log.txt");
    EXPECT_EQ(diag_log_path("/data/diag.log"), std::filesystem::path("/elsewhere/log.txt"));
    EXPECT_EQ(diag_log_path(std::nullopt), std::filesystem::path("/elsewhere/log.txt"));
}

}  // namespace
}  // namespace velmora::state::diag_log_path_test
