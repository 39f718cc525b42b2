#pragma once
// The fixture of the account commands' tests: a data space on a real local back end in a
// temporary folder, with no account yet and nobody signed in; the application state served over
// the real WebSocket bridge to one page; the fake account service on 127.0.0.1 with the
// software authenticator as the passkey; the diagnostic log switched on in the folder; the
// account settings at cheap costs, the sign-in's test stretch and a short cloud limit. Every
// setting it changes is put back at the end.
//
// Another computer (`other`) has a data folder and an account of its own and signs in to the
// same service directly, to seed an account there.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <velmora/app/account_settings.hpp>
#include <velmora/app/app_state.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/app/passkey_settings.hpp>
#include <velmora/app/session_expiry_watch.hpp>
#include <velmora/cp-client/opaque_ksf.hpp>
#include <velmora/cp-client/passkey_origin.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/webauthn/authenticator_controls.hpp>

#include "../command_page.hpp"
#include "cloud_identity_fixture.hpp"

namespace velmora::commands::testing {

using app::testing::kCheapKdf;

inline constexpr auto kTestCloudLimit = std::chrono::milliseconds(1500);

inline app::AccountSettings cheap_account_settings() {
    return app::AccountSettings{
        .kdf = kCheapKdf,
        .opaque = {.ksf = cp_client::identity_ksf},
        .http = *storage::HttpClient::create(
            {std::chrono::seconds(5), std::chrono::seconds(5), std::nullopt}),
        .cloud_limit = kTestCloudLimit,
    };
}

class AccountCommandsTest : public ::testing::Test {
  protected:
    AccountCommandsTest() {
        env.set("VELMORA_DIAG_FILE", log_path().string());
        env.set("VELMORA_DBG_LOG", "1");
        env.set("LOCALAPPDATA", (folder.path() / "dati").string());
        env.set("COMPUTERNAME", "Banco di prova");
        webauthn::reset_authenticator();
        const auto origin = cp_client::parse_passkey_origin(app::kPasskeyOrigin);
        EXPECT_TRUE(origin);
        service.mfa().set_relying_party(origin->host, origin->serialised);
        storage::reset_session_state();
        state->account_settings = cheap_account_settings();
        (void)state::take_account_restored_from_backup();
    }
    ~AccountCommandsTest() override {
        page.stop();
        state->session.session.cloud.reset();
        webauthn::reset_authenticator();
        storage::reset_session_state();
    }

    static app::Session data_space(const std::filesystem::path& folder) {
        auto stores = storage::open_local_backend(folder);
        EXPECT_TRUE(stores) << stores.error();
        app::Session session;
        session.space_dir = folder;
        session.local_store = stores->store;
        session.local_backend = stores->backend;
        return session;
    }

    // The folder of "config.json", alone in it.
    [[nodiscard]] std::filesystem::path settings_folder() const {
        const auto made = folder.path() / "impostazioni";
        std::filesystem::create_directories(made);
        return made;
    }
    [[nodiscard]] std::filesystem::path log_path() const { return folder.path() / "diag.log"; }
    [[nodiscard]] std::filesystem::path space_dir() const { return folder.path() / "spazio"; }
    [[nodiscard]] std::filesystem::path config_path() const { return state->config_path; }

    [[nodiscard]] std::string log_text() const {
        std::ifstream file(log_path(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The log's lines that begin with `start`, in order.
    [[nodiscard]] std::vector<std::string> log_lines(const std::string& start) const {
        std::istringstream text(log_text());
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) {
            if (line.starts_with(start)) lines.push_back(line);
        }
        return lines;
    }

    // The words after "[timing] " up to the first blank, of the lines that begin with `prefix`.
    [[nodiscard]] std::vector<std::string> timing_events(const std::string& prefix) const {
        std::vector<std::string> events;
        for (const auto& line : log_lines("[timing] " + prefix)) {
            const std::string rest = line.substr(9);
            events.push_back(rest.substr(0, rest.find(' ')));
        }
        return events;
    }

    [[nodiscard]] bool stored(std::string_view key) const {
        return storage::testing::run_task(state->session.session.local_store->get(key)).has_value();
    }

    void link_to(const std::string& email) {
        ASSERT_TRUE(app::update_config(config_path(), [&](app::Config& config) {
            config.cloud = app::CloudLink{.cp_url = "ignorato", .email = email};
            config.cp_url_override = service.base_url();
        }));
    }

    void use_service_override() {
        ASSERT_TRUE(app::update_config(config_path(), [&](app::Config& config) {
            config.cp_url_override = service.base_url();
        }));
    }

    // "cloud_connect" of a new account at the fake service, then the wait for the sync resume it
    // starts to end, so that none of its requests lands while the test counts its own.
    void connect_new_account(std::string_view email, std::string_view password) {
        use_service_override();
        const std::string resume_ended = "[timing] sync.ripresa completata";
        const std::size_t runs = log_lines(resume_ended).size();
        ASSERT_EQ(page.call("cloud_connect", {{"email", email}, {"password", password}}), "false");
        ASSERT_TRUE(state->session.session.cloud && state->session.session.cloud->client);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (log_lines(resume_ended).size() == runs) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sync resume never ended";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    [[nodiscard]] std::size_t requests_to(std::string_view path) const {
        std::size_t count = 0;
        for (const auto& request : service.requests()) {
            const std::string_view target = request.target;
            count += target.substr(0, target.find('?')) == path;
        }
        return count;
    }

    // Signs `other` in to the service with establish_cloud_identity, in its own data folder.
    std::expected<bool, std::string> seed_account(app::testing::Computer& computer,
                                                  std::string_view email,
                                                  std::string_view password) {
        storage::testing::ScopedEnv own_folder;
        own_folder.set("LOCALAPPDATA", computer.data.string());
        app::CloudIdentityOptions options{.blocking_pool = blocking.get_executor(),
                                          .opaque = {.ksf = cp_client::identity_ksf}};
        return boost::asio::co_spawn(
                   runtime,
                   app::establish_cloud_identity(computer.session, service.base_url(), email,
                                                 password, std::move(options)),
                   boost::asio::use_future)
            .get();
    }

    template <class T>
    T on_runtime(Task<T> task) {
        return app::testing::run_on(runtime, std::move(task));
    }

    // A passkey of the software authenticator registered with the service's relying party.
    void add_passkey() { app::testing::register_software_passkey(service, runtime, blocking); }

    // Whether `holds` comes true within `deadline`, looked at every 10 ms.
    static bool eventually(const std::function<bool()>& holds,
                           std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        const auto give_up = std::chrono::steady_clock::now() + deadline;
        while (!holds() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return holds();
    }

    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    cp_client::testing::FakeAccountService service;
    boost::asio::thread_pool runtime{1};
    boost::asio::thread_pool blocking{1};
    std::shared_ptr<app::AppState> state =
        app::new_app_state(settings_folder() / "config.json", data_space(space_dir()));
    CommandPage page{state};
};

}  // namespace velmora::commands::testing
