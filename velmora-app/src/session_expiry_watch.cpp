/*
 * Watches a signed-in session and acts once when it ends. Starting is refused while a watch is
 * running; the watch polls every five seconds, stops quietly when no user key is present, and
 * otherwise waits for a recorded or scheduled expiry. It then marks the session expired, carries
 * out the configured close action and finishes, so a later session needs a new start.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <velmora/app/app_state.hpp>
#include <velmora/app/close_action.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/session_expiry_watch.hpp>
#include <velmora/app/session_lock.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/app/window_actions.hpp>
#include <velmora/storage/session_expiry.hpp>

namespace velmora::app {

std::atomic<bool> watch_running{false};

namespace {

constexpr auto kCheckEvery = std::chrono::seconds(5);

// Puts watch_running back when the watch's frame goes, also when the runtime stopped before the
// watch ever ran: a parameter lives in the frame from its creation.
class RunningFlag {
  public:
    RunningFlag() = default;
    // Ownership passes to the new object; otherwise destroying the moved-from temporary would
    // clear watch_running while the watch still runs.
    RunningFlag(RunningFlag&& other) noexcept : owned_(std::exchange(other.owned_, false)) {}
    RunningFlag& operator=(RunningFlag&&) = delete;
    ~RunningFlag() {
        if (owned_) watch_running.store(false);
    }

  private:
    bool owned_ = true;
};

Task<bool> signed_in(AppState& state) {
    // The session mutex is held for this one read only, and never across the sleep.
    const auto guard = co_await state.session.mutex.lock();
    co_return state.session.session.user_key != nullptr;
}

std::optional<std::string_view> end_reason() {
    // Tested first, so an expiry already recorded gives "401" even when the scheduled time has
    // passed too.
    if (storage::session_expired()) return "401";
    const auto expiry = storage::session_expiry();
    // The expiry second itself counts as ended: with expiry 1000, a clock of 999 continues and
    // 1000 ends the session.
    if (expiry && unix_now_secs() >= *expiry) return "prevista";
    return std::nullopt;
}

void act_on_end(desktop::App& app, AppState& state, std::string_view reason) {
    const std::string action = close_action(load_config(state.config_path));
    log_timing("sessione.fine motivo=" + std::string(reason) + " azione=" + action);
    if (action == "quit") {
        // The guarded quit works the window and ends the run: both belong to the main thread.
        boost::asio::post(app.main_loop(), [app]() mutable { quit_request(app); });
        return;
    }
    // Sent for each action other than quit; "lock" then locks the session as well.
    app.emit("sessione-scaduta", nullptr);
    if (action == "lock") request_session_lock(app);
}

Task<void> flagged_watch(desktop::App app, RunningFlag /*running*/) {
    co_await session_expiry_watch(std::move(app));
}

}  // namespace

void start_session_expiry_watch(desktop::App app) {
    // Testing and setting in one step means two simultaneous starts cannot both spawn a watch.
    if (watch_running.exchange(true)) return;
    auto runtime = app.runtime();
    boost::asio::co_spawn(runtime, flagged_watch(std::move(app), RunningFlag{}),
                          boost::asio::detached);
}

Task<void> session_expiry_watch(desktop::App app) {
    const auto state = app.state<AppState>();
    if (!state) co_return;
    for (;;) {
        co_await state->shell_clock->sleep(kCheckEvery);
        if (!co_await signed_in(*state)) co_return;
        const auto reason = end_reason();
        if (!reason) continue;
        // Marked before acting, so code that the close action sets off already sees the session as
        // expired.
        storage::mark_session_expired();
        act_on_end(app, *state, *reason);
        co_return;
    }
}

}  // namespace velmora::app
