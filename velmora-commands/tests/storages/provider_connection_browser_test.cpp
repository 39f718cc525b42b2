// Linking an account through a real browser: headless chromium is handed the authorisation
// address, follows the fake provider's 302 to http://localhost:{port}/… and lands on the
// loopback listener, as the user's browser does. The listener takes a free port: the providers'
// fixed one lies in the range of ephemeral ports, where a connection closed by another test can
// hold it for a minute.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <velmora/commands/storages/provider_connection.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"
#include "fake_oauth_provider.hpp"

extern char** environ;

namespace velmora::commands::provider_connection_browser_test {
namespace {

// Headless chromium on the address, with a profile of its own; reaped by the destructor.
class HeadlessChromium {
  public:
    ~HeadlessChromium() {
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    std::expected<void, std::string> open(std::string_view address) {
        std::vector<std::string> args = {
            "chromium",      "--headless",        "--no-sandbox",
            "--disable-gpu", "--no-first-run",    "--user-data-dir=" + profile_.path().string(),
            "--dump-dom",    std::string(address)};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // Its page and its complaints about the missing desktop bus are not the test's output.
        posix_spawn_file_actions_t quiet;
        ::posix_spawn_file_actions_init(&quiet);
        ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // Nor may it or its helpers keep the listener's port once the flow ends.
        ::posix_spawn_file_actions_addclosefrom_np(&quiet, STDERR_FILENO + 1);
        const int failed = ::posix_spawnp(&pid_, "chromium", &quiet, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&quiet);
        if (failed) return std::unexpected(std::string(std::strerror(failed)));
        return {};
    }

  private:
    storage::testing::TempFolder profile_;
    pid_t pid_ = -1;
};

TEST(ProviderConnectionBrowserTest, ChromiumFollowsTheProviderBackToTheListener) {
    testing::FakeOAuthProvider provider;
    provider.set_identity_reply({200, {}, R"({"user":{"emailAddress":"g@example.com"}})"});
    HeadlessChromium chromium;
    auto state = app::new_app_state("config.json", app::Session{});
    state->provider_connect = {.dropbox_origin = provider.origin(),
                               .gdrive_origin = provider.origin(),
                               .onedrive_origin = provider.origin(),
                               .port = 0,
                               .wait_limit = std::chrono::seconds(60)};
    state->open_with_default_program = [&](std::string_view address) {
        return chromium.open(address);
    };
    state->session.session.user_key =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    testing::CommandPage page{state};

    EXPECT_EQ(page.call("gdrive_connect", {}, std::chrono::seconds(60)),
              R"({"account_label":"g@example.com"})");
    ASSERT_TRUE(state->session.session.gdrive_credentials);
    EXPECT_EQ(state->session.session.gdrive_credentials->view(), "rt-1");
}

}  // namespace
}  // namespace velmora::commands::provider_connection_browser_test
