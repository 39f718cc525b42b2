#pragma once
// setup_app: the framework's setup step, once on the main thread before the main loop. In order:
// the dead drives a killed run left under the mount root cleared away (dead_drives.hpp); the
// temporaries its exports left removed, and this run's noted, through the record
// "esportazioni_incomplete" in the data folder (export_leftovers.hpp);
// the window "main" from the context with the built-in icon (any failure there is dropped: the
// program then runs with its tray alone); the tray (its failure ends the setup with that error);
// the Explorer verbs and the package association; the diagnostics-consent task on the shared
// runtime; the suspend notification; this process's own command line, handled as a second
// start's would be.

#include <expected>
#include <velmora/desktop/desktop_app.hpp>

namespace velmora::app {

[[nodiscard]] std::expected<void, desktop::DesktopError> setup_app(desktop::App& app);

}  // namespace velmora::app
