#include "step_up_wait.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>
#include <velmora/app/app_state.hpp>
#include <velmora/app/passkey_jobs.hpp>
#include <velmora/app/passkey_settings.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/cp-client/control_plane_http_client.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/passkey_origin.hpp>
#include <velmora/cp-client/passkey_records.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/webauthn/authenticator_controls.hpp>

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;

template <class T>
T on(boost::asio::thread_pool& pool, Task<T> task) {
    return boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future).get();
}

// A passkey of the software authenticator registered with the service; whether it was.
bool register_passkey(cp_client::testing::FakeAccountService& service,
                      boost::asio::thread_pool& runtime, boost::asio::thread_pool& blocking) {
    const crypto::LockedText token(service.issue_token());
    const storage::HttpClient http = cp_client::control_plane_http_client();
    const std::string base_url = service.base_url();
    const cp_client::EndpointSession session{base_url, &token, &http};
    auto start = on(runtime, cp_client::call_endpoint(
                                 session, cp_client::EndpointId::PasskeyRegisterStart, {}));
    if (!start) return false;
    auto options = cp_client::read_passkey_register_start_resp(start->body);
    if (!options) return false;
    auto credential =
        on(runtime, app::passkey_register_job(blocking.get_executor(), std::move(options->sfida)));
    if (!credential) return false;
    const auto body = cp_client::json_passkey_add({"Banco", *credential});
    if (!body) return false;
    auto finish =
        on(runtime, cp_client::call_endpoint(session, cp_client::EndpointId::PasskeyRegisterFinish,
                                             cp_client::EndpointCall{.json_body = *body}));
    return finish && finish->status == 204;
}

Task<void> take_session_and_select(std::shared_ptr<app::AppState> state) {
    const auto guard = co_await state->session.mutex.lock();
    (void)app::select_space(state->session.session, app::kLocalSpace);
}

}  // namespace

void select_space_during_step_up() {
    const storage::testing::TempFolder folder;
    cp_client::testing::FakeAccountService service;
    const auto origin = cp_client::parse_passkey_origin(app::kPasskeyOrigin);
    if (!origin) return;
    service.mfa().set_relying_party(origin->host, origin->serialised);
    webauthn::reset_authenticator();
    boost::asio::thread_pool runtime{1};
    boost::asio::thread_pool blocking{1};
    if (!register_passkey(service, runtime, blocking)) {
        std::printf("select_space during a step-up: skipped, no passkey could be registered\n");
        return;
    }
    service.mfa().require_step_up(true);
    service.set_latency(std::chrono::milliseconds(50));
    webauthn::set_answer_delay(std::chrono::seconds(1));

    auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    state->session.session.cloud = app::CloudSession{
        .email = "banco@example.com",
        .link_text = "collegato",
        .space = nullptr,
        .client =
            cp_client::cp_client_new(service.base_url(), crypto::LockedText(service.issue_token())),
        .online = true,
    };
    desktop::Builder builder;
    builder.manage(state).invoke_handler(commands::invoke_handler);
    desktop::testing::RunningApp run(std::move(builder));
    desktop::testing::Page page(run.port(), run.token());
    page.call(1, "mfa_politica", {{"politica", 2}});
    const auto step_up_started = [&] {
        for (const auto& request : service.requests()) {
            if (request.target == "/v1/mfa/assert/start") return true;
        }
        return false;
    };
    while (!step_up_started()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    on(runtime, take_session_and_select(state));
    const double waited_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto answer = page.next_text();
    const bool changed = answer && nlohmann::json::parse(*answer).value("ok", false);
    std::printf(
        "select_space during a step-up (prompt 1 s, 50 ms per request): waited %.0f ms "
        "(mfa_politica %s)\n",
        waited_ms, changed ? "done" : "failed");
    webauthn::reset_authenticator();
}

}  // namespace velmora::bench
