/*
 * Locks the session by signing the user out, but not while a copy is in progress. A request raises
 * a flag in the shared state and starts a detached coroutine, which checks the copy count every
 * two seconds and, at zero, lowers the flag, signs out and emits the event.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <velmora/app/mount_activity.hpp>
#include <velmora/app/session_lock.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/sign_out.hpp>

namespace velmora::app {

ShellPorts shell_ports(desktop::App& app) {
    return {.emit = [app](std::string_view event,
                          const nlohmann::json& payload) { app.emit(event, payload); },
            .runtime = app.runtime(),
            .blocking_pool = app.blocking_pool()};
}

void request_session_lock(std::shared_ptr<AppState> state, ShellPorts ports) {
    state->lock_requested = true;
    // Copied out first because ports is moved from in the same call, where argument order is
    // unspecified.
    auto runtime = ports.runtime;
    boost::asio::co_spawn(runtime, session_lock_task(std::move(state), std::move(ports)),
                          boost::asio::detached);
}

void request_session_lock(desktop::App& app) {
    if (auto state = app.state<AppState>())
        request_session_lock(std::move(state), shell_ports(app));
}

Task<void> session_lock_task(std::shared_ptr<AppState> state, ShellPorts ports) {
    while (state->lock_requested.load()) {
        if (count_copies_in_progress(*state) > 0) {
            co_await state->shell_clock->sleep(std::chrono::seconds(2));
            continue;
        }
        // Overlapping requests each start a task: the first to get here takes the flag, and the
        // others find false and end without a second sign-out.
        if (!state->lock_requested.exchange(false)) co_return;
        const auto signed_out = co_await sign_out(state, ports.blocking_pool);
        if (!signed_out) log_timing("chiusura.blocco fallito (" + signed_out.error() + ")");
        ports.emit("sessione-bloccata", nullptr);
        co_return;
    }
}

}  // namespace velmora::app
