#pragma once
// The diagnostics-consent task: every 5 s on its shell clock it looks at the diagnostic line
// counter, and when lines were added since its last look it reads "diag_consent" from the
// settings file afresh. "auto" sends "diag-auto-send" (the page sends a report); "manual" sends
// nothing; anything else (no choice yet, or another spelling such as "Auto") sends
// "diag-consent-needed", once a run however long the user leaves the question open. Both events
// carry null. A missing or unreadable settings file reads as no choice.
//
// The task runs until its runtime stops and touches no lock of the application state; the
// counter only grows (state::diag_event_count in the program, a fake in tests).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <velmora/app/session_lock.hpp>
#include <velmora/app/shell_clock.hpp>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

inline constexpr std::chrono::seconds kDiagConsentPeriod{5};

using DiagLineCounter = std::function<std::uint64_t()>;

[[nodiscard]] Task<void> diag_consent_check(std::filesystem::path config_path,
                                            DiagLineCounter lines,
                                            std::shared_ptr<ShellClock> clock, ShellPorts ports);

// Starts the check on the shared runtime over the data folder's config and the diagnostics log,
// on the run's AppState's shell clock.
void start_diag_consent_check(desktop::App& app);

}  // namespace velmora::app
