/*
 * Decides what showing, closing, locking and quitting do to the main window. A close request is
 * always held back and turned into the configured action: quit, lock or hide. quit_request stops
 * at the first reason to stay, shows the window and tells the interface why; exit_app is reached
 * only when no reason is left or there is no state to ask.
 */
#include <nlohmann/json.hpp>
#include <thread>
#include <velmora/app/app_state.hpp>
#include <velmora/app/close_action.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/lock_countdown.hpp>
#include <velmora/app/mount_activity.hpp>
#include <velmora/app/session_lock.hpp>
#include <velmora/app/shell_records.hpp>
#include <velmora/app/sign_out.hpp>
#include <velmora/app/window_actions.hpp>

namespace velmora::app {
namespace {

void hide_main(desktop::App& app) {
    if (auto window = app.window("main")) window->hide();
}

void lock_on_close(desktop::App& app, AppState& state) {
    const auto files = open_files_for_write(state);
    // With no file open for writing the lock is requested at once, behind a hidden window;
    // otherwise the user gets a warning and a countdown.
    if (files.empty()) {
        hide_main(app);
        request_session_lock(app);
        return;
    }
    show_main_window(app);
    app.emit_ordered("lock-file-aperti",
                     LockWarning{.file = open_file_infos(files), .secondi = kLockWarningSeconds});
    start_lock_countdown(app);
}

}  // namespace

void show_main_window(desktop::App& app) {
    // Bringing the window back withdraws a pending lock request.
    if (auto state = app.state<AppState>()) state->lock_requested = false;
    const auto window = app.window("main");
    if (window) bring_to_front(*window);
}

void bring_to_front(desktop::Window& window) {
    window.unminimize();
    window.show();
    // Being on top for a moment raises the window above the others; the last call undoes it, so
    // that it does not stay pinned there.
    window.set_always_on_top(true);
    window.set_focus();
    window.set_always_on_top(false);
}

void exit_app(desktop::App& app) {
    if (auto state = app.state<AppState>()) {
        // Takes the mounts out of the state first, so that releasing them works on a list owned
        // here alone.
        auto mounts = take_all_mounts(*state);
        // Each release is a full unmount; the main thread waits for all of them.
        if (!mounts.empty()) std::thread([mounts = std::move(mounts)]() mutable { mounts.clear(); }).join();
    }
    if (auto window = app.window("main")) window->destroy();
    app.exit(0);
}

void quit_request(desktop::App& app) {
    const auto state = app.state<AppState>();
    if (!state) return exit_app(app);
    // Copies in progress are checked before open files and refused uploads, and only the first
    // reason found is reported.
    if (const std::uint64_t copies = count_copies_in_progress(*state); copies > 0) {
        show_main_window(app);
        app.emit("quit-copia-in-corso", copies);
        return;
    }
    if (const auto files = open_files_for_write(*state); !files.empty()) {
        show_main_window(app);
        app.emit_ordered("quit-file-aperti", open_file_infos(files));
        return;
    }
    if (const auto refusing = disks_refusing_uploads(*state); !refusing.empty()) {
        show_main_window(app);
        app.emit_ordered("quit-non-salvato", refusing);
        return;
    }
    exit_app(app);
}

void on_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event) {
    if (event.kind != desktop::WindowEventKind::CloseRequested || window.label() != "main") return;
    // Held back before anything is decided, so the window survives unless exit_app destroys it.
    event.prevent_close();
    const auto state = app.state<AppState>();
    // Without state the action is "keep", which hides the window like any other word not compared
    // below. "lock" can therefore only come with a state, and the dereference there relies on
    // that.
    const std::string action = state ? close_action(load_config(state->config_path)) : "keep";
    if (action == "quit") return quit_request(app);
    if (action == "lock") return lock_on_close(app, *state);
    window.hide();
}

}  // namespace velmora::app
