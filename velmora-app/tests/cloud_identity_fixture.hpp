/*
 * Builds what a cloud sign-in test needs and hides the coroutines behind blocking calls. A
 * Computer carries the Session that a sign-in reads and changes, while the fixture owns the
 * service, the environment, the log folder and the two pools that the computers share. Helpers
 * register a passkey, add disks, count requests and read the log, so that a test can look at the
 * effects from outside.
 */
#pragma once
// The sign-in of establish_cloud_identity as the commands run it, against the fake account
// service on 127.0.0.1 with the software authenticator, the shared runtime and the blocking
// pool. Each Computer has a data folder and a real local account of its own (cheap costs);
// sign_in points "LOCALAPPDATA" at its folder first, so two computers can share one service.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <sstream>
#include <velmora/app/cloud_identity.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/passkey_jobs.hpp>
#include <velmora/app/passkey_settings.hpp>
#include <velmora/cp-client/control_plane_http_client.hpp>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/opaque_ksf.hpp>
#include <velmora/cp-client/passkey_origin.hpp>
#include <velmora/cp-client/passkey_records.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/webauthn/authenticator_controls.hpp>

namespace velmora::app::testing {

inline constexpr crypto::KdfParams kCheapKdf{.m_cost = 8, .t_cost = 1, .p_cost = 1};

// Starts the task on the pool and blocks the caller until it ends; an exception from the task is
// thrown again by get(). Calling it from the only thread of that same pool would wait for ever.
template <class T>
T run_on(boost::asio::thread_pool& pool, Task<T> task) {
    return boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future).get();
}

// A passkey of the software authenticator registered with the service's relying party, the
// requests on `runtime` and the ceremony on `blocking`.
inline void register_software_passkey(cp_client::testing::FakeAccountService& service,
                                      boost::asio::thread_pool& runtime,
                                      boost::asio::thread_pool& blocking) {
    // Registration takes two requests with the authenticator's work between them: start gives the
    // challenge, the authenticator makes a credential from it, and finish sends that credential
    // back under a name. A failed ASSERT leaves just this function, so the caller goes on with the
    // test already marked as failed.
    const crypto::LockedText token(service.issue_token());
    const storage::HttpClient http = cp_client::control_plane_http_client();
    const std::string base_url = service.base_url();
    // The session points at the token and the client, so both locals must live until the second
    // request has ended.
    const cp_client::EndpointSession session{base_url, &token, &http};
    auto start = run_on(
        runtime, cp_client::call_endpoint(session, cp_client::EndpointId::PasskeyRegisterStart,
                                          cp_client::EndpointCall{}));
    ASSERT_TRUE(start);
    auto options = cp_client::read_passkey_register_start_resp(start->body);
    ASSERT_TRUE(options);
    auto credential =
        run_on(runtime, passkey_register_job(blocking.get_executor(), std::move(options->sfida)));
    ASSERT_TRUE(credential) << credential.error();
    const std::string body = *cp_client::json_passkey_add({"Portatile", *credential});
    auto finish = run_on(
        runtime, cp_client::call_endpoint(session, cp_client::EndpointId::PasskeyRegisterFinish,
                                          cp_client::EndpointCall{.json_body = body}));
    ASSERT_TRUE(finish);
    // 204 means that the service accepted the credential and has no body to send.
    ASSERT_EQ(finish->status, 204);
}

struct Computer {
    // The order matters: the stores come first, the account is created in them and yields the user
    // key, and the space is opened last from that key and both stores.
    Computer(const std::filesystem::path& root, std::string_view password) : data(root) {
        auto stores = storage::open_local_backend(root / "space");
        EXPECT_TRUE(stores);
        session.local_store = stores->store;
        session.local_backend = stores->backend;
        session.user_key = std::make_shared<const crypto::LockedKey>(*storage::testing::run_task(
            state::create_account(session.local_store, password, kCheapKdf)));
        session.local_space =
            open_space(session.user_key, session.local_store, session.local_backend);
    }

    std::filesystem::path data;
    Session session;
};

// An address where nothing listens: a port just taken and given back.
inline std::string closed_base_url() {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, which is read back before the acceptor is closed.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const unsigned short port = acceptor.local_endpoint().port();
    acceptor.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

inline state::DiskEntry disk_entry(std::uint8_t id, std::string name) {
    state::DiskEntry entry;
    entry.id = DiskId{{id}};
    entry.name = std::move(name);
    return entry;
}

// Appends the entry through update_disk_catalog, in the space's own records. The callback copies
// the entry instead of moving it, so the entry stays whole should the callback be run more than
// once.
inline void add_disk(const engine::Space& space, state::DiskEntry entry) {
    EXPECT_TRUE(storage::testing::run_task(
        state::update_disk_catalog(space.records(), [&](std::vector<state::DiskEntry>& entries) {
            entries.push_back(entry);
            return std::expected<void, state::CoreError>{};
        })));
}

class CloudIdentityFixture : public ::testing::Test {
  protected:
    // Puts shared state back to a known start, because the authenticator and the session state
    // outlive a single test. The service's relying party is set from kPasskeyOrigin, so that both
    // sides of a ceremony speak of the same origin. The members are already built when this body
    // runs, so the log path can lie in folder_.
    CloudIdentityFixture() {
        webauthn::reset_authenticator();
        const auto origin = cp_client::parse_passkey_origin(kPasskeyOrigin);
        EXPECT_TRUE(origin);
        service_.mfa().set_relying_party(origin->host, origin->serialised);
        env_.set("VELMORA_DIAG_FILE", log_path().string());
        // The device name that a sign-in reports; the second-factor tests look for it in the
        // finish request.
        env_.set("COMPUTERNAME", "Banco di prova");
        storage::reset_session_state();
    }
    ~CloudIdentityFixture() override { webauthn::reset_authenticator(); }

    std::filesystem::path log_path() const { return folder_.path() / "diag.log"; }

    // Gives an empty string when no log has been written yet, since a file that did not open adds
    // nothing to the stream.
    std::string log_text() const {
        std::ifstream file(log_path(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    Computer computer(std::string_view name, std::string_view password) {
        return Computer(folder_.path() / name, password);
    }

    // Signs the computer in and blocks until the answer is there, which also keeps the caller's
    // email and password views valid for the whole task. Without a base_url the fake service is
    // used; a test can pass another address, such as closed_base_url(), to try an unreachable one.
    // The environment stays pointed at this computer's folder afterwards, so later reads of its
    // files find them.
    std::expected<bool, std::string> sign_in(Computer& computer, std::string_view email,
                                             std::string_view password,
                                             std::optional<std::string> base_url = {}) {
        env_.set("LOCALAPPDATA", computer.data.string());
        // The callback appends to second_factor_reports_ without a lock, so a test should read the
        // list only after sign_in has returned.
        CloudIdentityOptions options{
            .blocking_pool = blocking_.get_executor(),
            .on_second_factor = [this](bool at) { second_factor_reports_.push_back(at); },
            .opaque = {.ksf = cp_client::identity_ksf},
            .http = *storage::HttpClient::create(
                {std::chrono::seconds(5), std::chrono::seconds(5), {}}),
        };
        return boost::asio::co_spawn(runtime_,
                                     establish_cloud_identity(
                                         computer.session, base_url.value_or(service_.base_url()),
                                         email, password, std::move(options)),
                                     boost::asio::use_future)
            .get();
    }

    template <class T>
    T on_runtime(Task<T> task) {
        return run_on(runtime_, std::move(task));
    }

    void add_passkey() { register_software_passkey(service_, runtime_, blocking_); }

    // Counts the requests whose target equals the path exactly; a target with a query string would
    // not be counted.
    std::size_t requests_to(std::string_view path) const {
        std::size_t count = 0;
        for (const auto& request : service_.requests()) count += request.target == path;
        return count;
    }

    // Members are destroyed in reverse order: the pools stop and join their threads first, and
    // only then do the service, the environment and the folder go.
    storage::testing::TempFolder folder_;
    storage::testing::ScopedEnv env_;
    cp_client::testing::FakeAccountService service_;
    std::vector<bool> second_factor_reports_;
    // One thread is enough, and the second-factor tests depend on it: a step posted here runs on
    // the same thread as the sign-in.
    boost::asio::thread_pool runtime_{1};
    boost::asio::thread_pool blocking_{1};
};

}  // namespace velmora::app::testing
