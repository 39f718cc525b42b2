/*
 * Puts the application in the system tray and sends its events to the shared window actions, so
 * quitting from here meets the same checks as quitting by closing the window. The ids in the menu
 * table must match the strings that on_menu_event compares.
 */
#include <velmora/app/app_context.hpp>
#include <velmora/app/tray_menu.hpp>
#include <velmora/app/window_actions.hpp>

namespace velmora::app {
namespace {

void on_menu_event(desktop::App& app, std::string_view id) {
    if (id == "show") show_main_window(app);
    if (id == "quit") quit_request(app);
}

void on_icon_event(desktop::App& app, const desktop::TrayIconEvent& event) {
    // Only the release of the left button counts; acting on the press as well would show the
    // window twice per click.
    if (event.kind == desktop::TrayIconEvent::Kind::Click &&
        event.button == desktop::MouseButton::Left && event.state == desktop::ButtonState::Up) {
        show_main_window(app);
    }
}

}  // namespace

std::expected<void, desktop::DesktopError> build_tray_menu(desktop::App& app) {
    desktop::TrayIconDefinition tray;
    tray.icon = builtin_icon();
    tray.tooltip = "Velmora";
    tray.menu = {{"show", "Apri Velmora", true}, {"quit", "Esci", true}};
    // The left click belongs to on_icon_event, so it must not open the menu too.
    tray.menu_on_left_click = false;
    tray.on_menu_event = on_menu_event;
    tray.on_icon_event = on_icon_event;
    return app.add_tray(std::move(tray));
}

}  // namespace velmora::app
