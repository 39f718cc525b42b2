#pragma once
// The fixture of the service commands' tests: the program's commands over the real WebSocket
// bridge to one page, for an application state whose "config.json" lies in a temporary folder
// and names the fake account service on 127.0.0.1 as the service ("cp_url_override"). The
// session starts signed out; sign_in puts a client of the same service with a token it issued
// into the session, as sign-in does. The wall clock, the monotonic clock and the random source
// are the fixture's own (set_random, advance); the default program's starts are recorded; the
// diagnostic log is a temporary file; the promotions cache is the state's own, empty at first.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/commands/service/report_ids.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/shell/testing/default_program_recorder.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"

namespace velmora::commands::testing {

inline constexpr std::uint64_t kServiceTestUnixSecs = 1'700'000'123;

class ServiceCommandsTest : public ::testing::Test {
  protected:
    ServiceCommandsTest() {
        ::setenv("VELMORA_DIAG_FILE", (folder.path() / "diag.log").c_str(), 1);
        storage::reset_session_state();
        write_config([](app::Config&) {});
        state->open_with_default_program = opened.opener();
        state->service_sources = {
            .unix_secs = [] { return kServiceTestUnixSecs; },
            .monotonic =
                [this] {
                    const std::lock_guard lock(mutex_);
                    return monotonic_;
                },
            .random_u64 =
                [this] {
                    const std::lock_guard lock(mutex_);
                    if (draws_.empty()) return std::uint64_t{0};
                    const std::uint64_t next = draws_.front();
                    draws_.pop_front();
                    return next;
                },
        };
        // Drawn now, from no scripted number, so a test's own draws all go where it says.
        (void)run_incident_id(state->service_sources);
    }
    ~ServiceCommandsTest() override {
        page.stop();
        state->session.session.cloud.reset();
        storage::reset_session_state();
        ::unsetenv("VELMORA_DIAG_FILE");
    }

    // The configuration as the test wants it, always naming the fake service.
    template <class Change>
    void write_config(Change change) {
        app::Config config = app::default_config();
        config.cp_url_override = service.base_url();
        change(config);
        ASSERT_TRUE(app::save_config(state->config_path, config));
    }

    [[nodiscard]] app::Config config() const { return app::load_config(state->config_path); }

    void sign_in() {
        client = cp_client::cp_client_new(
            service.base_url(), crypto::LockedText(service.issue_token()),
            *storage::HttpClient::create(
                {std::chrono::seconds(5), std::chrono::seconds(5), std::nullopt}));
        state->session.session.cloud = app::CloudSession{
            .email = "utente@example.com",
            .link_text = "collegato",
            .space = nullptr,
            .client = client,
            .online = true,
        };
    }

    void sign_out() {
        state->session.session.cloud.reset();
        client.reset();
    }

    // The random numbers the commands draw next, in order; 0 once they run out.
    void set_random(std::vector<std::uint64_t> draws) {
        const std::lock_guard lock(mutex_);
        draws_.assign(draws.begin(), draws.end());
    }

    void advance(std::chrono::seconds by) {
        const std::lock_guard lock(mutex_);
        monotonic_ += by;
    }

    // The requests of `method` to `path` (query left out) the service has had so far.
    [[nodiscard]] std::vector<storage::testing::FakeRequest> requests_to(
        std::string_view method, std::string_view path) const {
        std::vector<storage::testing::FakeRequest> found;
        for (auto& request : service.requests()) {
            const std::string_view target = request.target;
            if (request.method == method && target.substr(0, target.find('?')) == path)
                found.push_back(request);
        }
        return found;
    }

    storage::testing::TempFolder folder;
    cp_client::testing::FakeAccountService service;
    std::shared_ptr<cp_client::CpClient> client;
    shell::testing::DefaultProgramRecorder opened;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    std::mutex mutex_;
    std::deque<std::uint64_t> draws_;  // guarded by mutex_
    std::chrono::steady_clock::time_point monotonic_{std::chrono::hours(1000)};  // guarded
    CommandPage page{state};
};

}  // namespace velmora::commands::testing
