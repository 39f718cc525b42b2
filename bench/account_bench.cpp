// The account commands' costs. At the default Argon2id costs (256 MiB, 3 passes): "create" and
// "login" wall time (p50/p95 of a few runs each, a fresh data space per creation) and the
// process's peak resident memory over each phase. Then "login" linked to an account of the fake
// account service whose sign-in stalls: it answers once the 12 s limit passed. Then, with every
// request of the service taking 50 ms, how long a session user (a select_space under the
// session mutex) waits while "login" and "cloud_connect" hold the mutex. Prints figures; never
// fails.

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <velmora/app/account_settings.hpp>
#include <velmora/app/app_state.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/account/cloud_connect.hpp>
#include <velmora/commands/account/create_local_account.hpp>
#include <velmora/commands/account/login.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "memory_phase.hpp"

namespace {

namespace app = velmora::app;
namespace commands = velmora::commands;
namespace desktop = velmora::desktop;
namespace storage = velmora::storage;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kRuns = 5;
constexpr std::string_view kPassword = "una-password-lunga";

std::shared_ptr<app::AppState> fresh_state(const std::filesystem::path& folder) {
    auto stores = storage::open_local_backend(folder / "spazio");
    if (!stores) {
        std::fprintf(stderr, "data space: %s\n", stores.error().c_str());
        std::exit(1);
    }
    app::Session session;
    session.space_dir = folder / "spazio";
    session.local_store = stores->store;
    session.local_backend = stores->backend;
    std::filesystem::create_directories(folder);
    return app::new_app_state(folder / "config.json", std::move(session));
}

template <class T>
T run_on(const desktop::App& running, velmora::Task<T> task) {
    return boost::asio::co_spawn(running.runtime(), std::move(task), boost::asio::use_future).get();
}

void print_times(const char* what, std::vector<double> ms, std::uint64_t peak_kib) {
    std::ranges::sort(ms);
    const auto at = [&](double share) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(share * ms.size()))];
    };
    std::printf("%-28s runs=%zu p50=%.0f ms p95=%.0f ms peak_rss=%.1f MiB\n", what, ms.size(),
                at(0.5), at(0.95), static_cast<double>(peak_kib) / 1024.0);
}

// Starts `command` on the runtime, waits until the service saw its first request (it then
// holds the session mutex), and answers how long a select_space waited for the mutex, in ms.
template <class Command>
double mutex_wait_during(const desktop::App& running, app::AppState& state,
                         const velmora::cp_client::testing::FakeAccountService& service,
                         Command command) {
    const std::size_t before = service.requests().size();
    auto held = boost::asio::co_spawn(running.runtime(), command(), boost::asio::use_future);
    while (service.requests().size() == before) std::this_thread::sleep_for(Millis(1));
    const auto asked = Clock::now();
    const double waited =
        run_on(running, [](app::AppState& cell, Clock::time_point since) -> velmora::Task<double> {
            const auto guard = co_await cell.session.mutex.lock();
            (void)app::select_space(cell.session.session, "local");
            co_return Millis(Clock::now() - since).count();
        }(state, asked));
    (void)held.get();
    return waited;
}

}  // namespace

int main() {
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string());
    env.set("LOCALAPPDATA", (folder.path() / "dati").string());
    velmora::cp_client::testing::FakeAccountService service;

    desktop::Builder builder;
    builder.manage(fresh_state(folder.path() / "pagina")).invoke_handler(commands::invoke_handler);
    desktop::testing::RunningApp running(std::move(builder));
    const desktop::App& application = running.app();
    const app::AccountSettings defaults;

    // Creation and sign-in at the default costs.
    std::vector<double> created;
    velmora::bench::start_phase();
    std::shared_ptr<app::AppState> state;
    for (int run = 0; run < kRuns; ++run) {
        state = fresh_state(folder.path() / ("creazione-" + std::to_string(run)));
        const auto t0 = Clock::now();
        const auto made =
            run_on(application, commands::create_local_account(*state, kPassword, defaults.kdf));
        created.push_back(Millis(Clock::now() - t0).count());
        if (!made) std::printf("create failed: %s\n", made.error().c_str());
    }
    print_times("create (262144/3/1)", created, velmora::bench::status_kib("VmHWM"));

    std::vector<double> signed_in;
    velmora::bench::start_phase();
    for (int run = 0; run < kRuns; ++run) {
        const auto t0 = Clock::now();
        const auto answer =
            run_on(application, commands::login(application, state, kPassword, defaults));
        signed_in.push_back(Millis(Clock::now() - t0).count());
        if (!answer) std::printf("login failed: %s\n", answer.error().c_str());
    }
    print_times("login, no link (262144/3/1)", signed_in, velmora::bench::status_kib("VmHWM"));

    // Linked to a service whose sign-in never answers in time.
    (void)app::update_config(state->config_path, [&](app::Config& config) {
        config.cp_url_override = service.base_url();
        config.cloud = app::CloudLink{.cp_url = service.base_url(), .email = "ada@example.com"};
    });
    service.script(
        {.method = "POST", .path = "/v1/login/start", .delay = std::chrono::seconds(15)});
    const auto stalled_t0 = Clock::now();
    (void)run_on(application, commands::login(application, state, kPassword, defaults));
    std::printf("%-28s %.0f ms (limit 12000 ms)\n", "login, service stalled",
                Millis(Clock::now() - stalled_t0).count());
    service.clear_faults();

    // The session mutex held by the account connection at 50 ms a request.
    service.set_latency(std::chrono::milliseconds(50));
    const std::shared_ptr<app::AppState> linked = state;
    const double during_connect = mutex_wait_during(application, *linked, service, [&] {
        return commands::cloud_connect(application, linked, "ada@example.com",
                                       std::string(kPassword), defaults);
    });
    std::printf("%-28s select_space waited %.0f ms\n", "cloud_connect, 50 ms/request",
                during_connect);
    const double during_login = mutex_wait_during(application, *linked, service, [&] {
        return commands::login(application, linked, kPassword, defaults);
    });
    std::printf("%-28s select_space waited %.0f ms\n", "login linked, 50 ms/request", during_login);
    running.stop();
    return 0;
}
