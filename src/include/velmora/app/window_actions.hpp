#pragma once
// What the tray, the strip and the window's close button do to the window and the run, on the
// main thread.
//
// show_main_window clears a pending lock request and brings "main" to the front: unminimised,
// shown, put on top, focused, and taken off the top again, in that order (bring_to_front). quit_request is the guarded quit: nothing can be mounted from the application yet, so
// nothing holds it back and the run ends with code 0. on_window_event keeps the program running
// when "main" is closed: the close is prevented and the window hidden.

#include <velmora/desktop/desktop_app.hpp>

namespace velmora::app {

void show_main_window(desktop::App& app);
void bring_to_front(desktop::Window& window);
void quit_request(desktop::App& app);
void on_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event);

}  // namespace velmora::app
