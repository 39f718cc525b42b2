/*
 * Watches the count of diagnostic lines in a background coroutine and, when it has grown, emits an
 * event that depends on the saved consent. The loop has no exit of its own.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <velmora/app/app_state.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/diag_consent.hpp>
#include <velmora/state/diag_log.hpp>

namespace velmora::app {

Task<void> diag_consent_check(std::filesystem::path config_path, DiagLineCounter lines,
                              std::shared_ptr<ShellClock> clock, ShellPorts ports) {
    // Taken before the first sleep, so lines counted earlier trigger nothing: from 5, another 5 is
    // skipped and 8 acts.
    std::uint64_t last = lines();
    bool asked = false;
    for (;;) {
        co_await clock->sleep(kDiagConsentPeriod);
        const std::uint64_t now = lines();
        if (now <= last) continue;
        last = now;
        // Read again on each growth, so a changed choice applies without a restart.
        const std::string consent = load_config(config_path).diag_consent;
        if (consent == "auto") {
            ports.emit("diag-auto-send", nullptr);
        } else if (consent != "manual" && !asked) {
            // The question is emitted once per task, unlike the automatic send.
            asked = true;
            ports.emit("diag-consent-needed", nullptr);
        }
    }
}

void start_diag_consent_check(desktop::App& app) {
    const auto state = app.state<AppState>();
    std::shared_ptr<ShellClock> clock =
        state ? state->shell_clock : std::make_shared<SteadyShellClock>();
    ShellPorts ports = shell_ports(app);
    // Copied first, because ports is moved within the same call.
    auto runtime = ports.runtime;
    boost::asio::co_spawn(runtime,
                          diag_consent_check(
                              data_dir() / "config.json", [] { return state::diag_event_count(); },
                              std::move(clock), std::move(ports)),
                          boost::asio::detached);
}

}  // namespace velmora::app
