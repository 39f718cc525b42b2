#include <velmora/app/app_context.hpp>
#include <velmora/app/app_state.hpp>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/diag_consent.hpp>
#include <velmora/app/explorer_registration.hpp>
#include <velmora/app/setup_app.hpp>
#include <velmora/app/shell_requests.hpp>
#include <velmora/app/suspend_lock.hpp>
#include <velmora/app/tray_menu.hpp>
#include <velmora/desktop/single_instance.hpp>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/winfsp/dead_drives.hpp>
#include <velmora/winfsp/mount_root.hpp>

namespace velmora::app {
namespace {

constexpr const char* kExportRecordName = "esportazioni_incomplete";

void build_main_window(desktop::App& app) {
    for (const desktop::WindowDefinition& definition : app.context().windows) {
        if (definition.label != "main") continue;
        auto window = app.create_window(definition);
        if (!window) return;
        (*window)->show();
        (void)(*window)->set_icon(builtin_window_icon());
        return;
    }
}

}  // namespace

std::expected<void, desktop::DesktopError> setup_app(desktop::App& app) {
    // A killed run's drives would hold their letters until someone unmounted them by hand.
    winfsp::clear_dead_drives(winfsp::mount_root(data_dir()));
    // And its exports' temporaries would stay beside the user's files until a retry.
    const std::filesystem::path exports = data_dir() / kExportRecordName;
    engine::remove_export_leftovers(exports);
    engine::keep_export_record(exports);
    build_main_window(app);
    if (auto tray = build_tray_menu(app); !tray) return tray;
    register_explorer_verbs();
    // The association notice goes to the state's sink; a run that manages no state sends the
    // shell's own.
    const std::shared_ptr<AppState> state = app.state<AppState>();
    register_package_association(state ? state->change_notify : shell::change_notify);
    start_diag_consent_check(app);
    register_suspend_notification(app);
    handle_command_line(app, desktop::process_arguments());
    return {};
}

}  // namespace velmora::app
