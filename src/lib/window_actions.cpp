/*
 * Closing the main window only hides it, so the app runs on until quit_request; show_main_window
 * brings it back and withdraws a pending lock request.
 */
#include <velmora/app/app_state.hpp>
#include <velmora/app/window_actions.hpp>

namespace velmora::app {

void show_main_window(desktop::App& app) {
    if (auto state = app.state<AppState>()) state->lock_requested = false;
    const auto window = app.window("main");
    if (window) bring_to_front(*window);
}

void bring_to_front(desktop::Window& window) {
    window.unminimize();
    window.show();
    // On top only for a moment: this lifts the window over others, and the last call restores
    // normal stacking.
    window.set_always_on_top(true);
    window.set_focus();
    window.set_always_on_top(false);
}

void quit_request(desktop::App& app) {
    app.exit(0);
}

void on_window_event(desktop::App& /*app*/, desktop::Window& window, desktop::WindowEvent& event) {
    if (event.kind != desktop::WindowEventKind::CloseRequested || window.label() != "main") return;
    event.prevent_close();
    window.hide();
}

}  // namespace velmora::app
