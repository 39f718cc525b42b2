/*
 * Signs the user out when the platform announces a suspend, if the configuration asks for it.
 * Registration keeps a copy of the app in a process-wide cell, where the callback finds it. The
 * work is done before the callback returns: the user's keys are forgotten, the mounts are
 * released, and then the shell is told.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <velmora/app/config_file.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/sign_out.hpp>
#include <velmora/app/suspend_lock.hpp>
#include <velmora/shell/power_notice.hpp>

namespace velmora::app {
namespace {

struct SuspendAppCell {
    std::mutex mutex;
    std::optional<desktop::App> app;  // guarded by mutex; set once
};

// Never destroyed: a notice may come while the process ends.
SuspendAppCell& suspend_app_cell() {
    static auto* const cell = new SuspendAppCell;
    return *cell;
}

void keep_suspend_app(const desktop::App& app) {
    SuspendAppCell& cell = suspend_app_cell();
    const std::lock_guard lock(cell.mutex);
    if (!cell.app) cell.app.emplace(app);
}

// Returns a copy, so the cell's mutex is free again before the caller starts the sign-out.
std::optional<desktop::App> suspend_app() {
    SuspendAppCell& cell = suspend_app_cell();
    const std::lock_guard lock(cell.mutex);
    return cell.app;
}

Task<bool> forget_signed_in_user_if_any(AppState& state) {
    const auto guard = co_await state.session.mutex.lock();
    const Session& session = state.session.session;
    // Checked under the same guard as the clearing, so no sign-in can slip between the two. False
    // means there was nobody to sign out.
    if (!session.local_space && !session.user_key) co_return false;
    forget_signed_in_user(state);
    co_return true;
}

// The notice comes on a thread of the platform, outside the shared runtime: the session mutex
// is awaited on this thread.
bool forget_signed_in_user_here(AppState& state) {
    boost::asio::io_context io;
    auto forgotten =
        boost::asio::co_spawn(io, forget_signed_in_user_if_any(state), boost::asio::use_future);
    // co_spawn has only queued the coroutine: without run() nothing would execute it, and get()
    // would wait forever.
    io.run();
    return forgotten.get();
}

void unmount_on_own_thread(std::vector<std::shared_ptr<mount::MountHandle>> mounts) {
    if (mounts.empty()) return;
    // The join keeps the caller waiting until this thread has dropped its references; a handle
    // whose last reference goes here is unmounted here.
    std::thread([mounts = std::move(mounts)]() mutable { mounts.clear(); }).join();
}

}  // namespace

void register_suspend_notification(desktop::App& app) {
    // Comes before the registration because a notice may arrive as soon as that succeeds, and
    // on_power_event does nothing while the cell is empty.
    keep_suspend_app(app);
    const auto state = app.state<AppState>();
    const shell::PowerNoticeSource register_notices =
        state ? state->register_suspend_resume_notification
              : shell::register_suspend_resume_notification;
    // Static, so the address handed over stays valid after this function returns.
    static constexpr shell::PowerSubscription kSubscription{on_power_event, nullptr};
    if (register_notices(&kSubscription, shell::kNotifyCallback) == nullptr) {
        log_timing("sospensione: registrazione della notifica fallita (blocco non attivo)");
    }
}

std::uint32_t on_power_event(void* /*context*/, std::uint32_t type, void* /*setting*/) {
    if (type != shell::kPowerSuspend) return 0;
    const std::optional<desktop::App> app = suspend_app();
    if (!app) return 0;
    const auto state = app->state<AppState>();
    if (!state) return 0;
    lock_for_suspend(*state, [app](std::string_view event, const nlohmann::json& payload) {
        app->emit(event, payload);
    });
    return 0;
}

void lock_for_suspend(AppState& state, const EventSender& emit) {
    // The configuration is read at each suspend, so a changed setting counts without a new
    // registration.
    if (!load_config(state.config_path).lock_on_suspend) return;
    // With nobody signed in, it stops here: no unmount, no log line and no event. Otherwise the
    // keys go before the unmounts, which may take longer.
    if (!forget_signed_in_user_here(state)) return;
    unmount_on_own_thread(take_all_mounts(state));
    log_timing("sospensione: chiavi azzerate prima dell'immagine di ibernazione");
    emit("sessione-bloccata", nullptr);
}

}  // namespace velmora::app
