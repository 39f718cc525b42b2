#pragma once
// What the tray, the strip and the window's close button do to the window and the run, on the
// main thread.
//
// show_main_window clears a pending lock request and brings "main" to the front: unminimised,
// shown, put on top, focused, and taken off the top again, in that order (bring_to_front).
//
// quit_request is the guarded quit: while copies run it sends "quit-copia-in-corso" with their
// count, while files are open for writing "quit-file-aperti" with them, each after showing the
// window; otherwise exit_app. exit_app unmounts every disk on a thread the main thread waits
// for, destroys "main" and ends the run with code 0.
//
// on_window_event prevents the close of "main" and does what the settings' close action says:
// "keep" hides it, "quit" is quit_request, "lock" hides it and requests the session lock, or,
// with files open for writing, shows it, sends "lock-file-aperti" and starts the countdown.

#include <velmora/desktop/desktop_app.hpp>

namespace velmora::app {

void show_main_window(desktop::App& app);
void bring_to_front(desktop::Window& window);
void quit_request(desktop::App& app);
void exit_app(desktop::App& app);
void on_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event);

}  // namespace velmora::app
