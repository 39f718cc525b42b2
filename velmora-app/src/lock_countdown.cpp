/*
 * Runs a cancellable countdown that locks the session when a warning goes unanswered. Starting one
 * bumps the shared generation and raises the active flag before the coroutine is spawned; each
 * tick checks both, so clearing the flag or starting another countdown ends the older one.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <velmora/app/lock_countdown.hpp>
#include <velmora/app/mount_activity.hpp>
#include <velmora/app/shell_lines.hpp>

namespace velmora::app {
namespace {

bool still_current(const AppState& state, std::uint64_t generation) {
    return state.lock_warning_active.load() && state.lock_warning_generation.load() == generation;
}

}  // namespace

void start_lock_countdown(std::shared_ptr<AppState> state, ShellPorts ports,
                          std::function<void()> lock_now) {
    const std::uint64_t generation = ++state->lock_warning_generation;
    state->lock_warning_active = true;
    // Copied out first because ports is moved into the coroutine within the same call.
    auto runtime = ports.runtime;
    boost::asio::co_spawn(
        runtime,
        lock_countdown(std::move(state), std::move(ports), generation, std::move(lock_now)),
        boost::asio::detached);
}

void start_lock_countdown(desktop::App& app) {
    auto state = app.state<AppState>();
    if (!state) return;
    start_lock_countdown(std::move(state), shell_ports(app), [app]() mutable {
        if (auto window = app.window("main")) window->hide();
        request_session_lock(app);
    });
}

Task<void> lock_countdown(std::shared_ptr<AppState> state, ShellPorts ports,
                          std::uint64_t generation, std::function<void()> lock_now) {
    for (int remaining = kLockWarningSeconds; remaining > 0;) {
        co_await state->shell_clock->sleep(std::chrono::seconds(1));
        if (!still_current(*state, generation)) co_return;
        // A tick with a copy in progress is not counted: with 3 left and ten such ticks, remaining
        // is still 3 afterwards.
        if (count_copies_in_progress(*state) == 0) --remaining;
    }
    if (state->lock_warning_generation.load() != generation) co_return;
    // The exchange claims the warning in one step, so an answer that cleared the flag first
    // prevents the lock.
    if (!state->lock_warning_active.exchange(false)) co_return;
    log_timing("blocco 'x': nessuna risposta all'avviso file aperti, blocco comunque (RF-030)");
    ports.emit("lock-avviso-scaduto", nullptr);
    lock_now();
}

}  // namespace velmora::app
