/*
 * Runs the start-up sequence of the desktop app: the main window first, then the tray menu, then
 * the registration steps, and last the process's own command line. Only a tray failure ends the
 * sequence early and is returned to the caller; a window that can't be created is passed over.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <velmora/app/app_context.hpp>
#include <velmora/app/diag_consent.hpp>
#include <velmora/app/explorer_registration.hpp>
#include <velmora/app/setup_app.hpp>
#include <velmora/app/suspend_lock.hpp>
#include <velmora/app/tray_menu.hpp>

#include "startup_steps.hpp"

namespace velmora::app {
namespace {

void build_main_window(desktop::App& app) {
    for (const desktop::WindowDefinition& definition : app.context().windows) {
        if (definition.label != "main") continue;
        auto window = app.create_window(definition);
        if (!window) return;
        (*window)->show();
        (void)(*window)->set_icon(builtin_icon());
        return;
    }
}

// The program path first, then the arguments, as the kernel holds them.
std::vector<std::string> own_command_line() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        // Each argument ends in a NUL, so "velmora\0--importa\0a\0" gives three entries and an
        // empty argument stays an empty string. Without a closing NUL, end is npos and substr cuts
        // the count down to what is left.
        arguments.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

}  // namespace

std::expected<void, desktop::DesktopError> setup_app(desktop::App& app) {
    build_main_window(app);
    if (auto tray = build_tray_menu(app); !tray) return tray;
    register_explorer_verbs();
    register_package_association();
    start_diag_consent_check(app);
    register_suspend_notification(app);
    handle_command_line(app, own_command_line());
    return {};
}

}  // namespace velmora::app
