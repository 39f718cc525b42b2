#pragma once
// build_tray_menu: the tray icon with the built-in picture, the tooltip "Velmora" and the menu
// "show" ("Apri Velmora") and "quit" ("Esci"), no menu on a left click. Choosing "show" shows the
// main window, "quit" asks for the guarded quit, other ids do nothing; releasing the left button
// on the icon shows the main window, every other icon event is ignored. Fails with the
// framework's error. Main thread.

#include <expected>
#include <velmora/desktop/desktop_app.hpp>

namespace velmora::app {

[[nodiscard]] std::expected<void, desktop::DesktopError> build_tray_menu(desktop::App& app);

}  // namespace velmora::app
