#pragma once
// desktop_main: the process's start and run, on the main thread. In order: the diagnostic log's
// switch is set off and the storage layer's lines routed into the log; the start line
// "[{time} UTC] avvio: versione=0.50.9 build=release" is appended (its failure is ignored);
// "config.json" is loaded from the data folder; a move of the data space into its "space_dir"
// that a crash cut short after the configuration was saved is finished (space_move_mark.hpp);
// the local back end and record store are opened on that folder; AppState is built; the framework
// gets on_second_instance, the state, setup_app, on_window_event and the given command dispatcher;
// the context is built on its own thread; then the run with the process's own arguments, which a
// start made while another run holds the instance hands to that run, answering 0. Answers the run's
// exit code.
//
// SIGINT and SIGTERM end the run as "Esci" does when nothing holds it back (exit_app: every
// disk drained and unmounted, exit code 0). A further signal during that cuts it short: every
// drive still mounted is taken off its folder and the process ends at once (128 + the signal).
//
// Fatal faults end the process with code 101 and a line on the standard error stream: the local
// back end not opening ("backend locale: {error}", before any window, tray or launch file
// exists), the context failing, or the framework failing to start or run ("errore di avvio di
// Velmora: {error}").
//
// The launch file goes to "$XDG_RUNTIME_DIR/velmora" (else the data folder's "run"), made
// private to this user. "VELMORA_NO_BROWSER", when set, keeps the launch file from being
// opened in a browser (the tests open it themselves).

#include <optional>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/desktop/desktop_error.hpp>

namespace velmora::app {

struct StartOptions {
    // Test seam: building the tray fails with this error.
    std::optional<desktop::DesktopError> tray_fault;
};

[[nodiscard]] int desktop_main(desktop::InvokeHandler invoke_handler,
                               const StartOptions& options = {});

}  // namespace velmora::app
