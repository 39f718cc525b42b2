#pragma once
// The lock warning's countdown: started when a lock finds files open for writing, it counts 30
// seconds of the state's shell clock in which no copy is being written and then locks anyway,
// logging the unanswered warning and sending "lock-avviso-scaduto" first. Either answer of the page
// clears lock_warning_active and ends it at its next tick.
//
// Each start takes a new generation, and a countdown whose generation is no longer the current
// one ends at its next tick, so a cancel followed by a new close never locks before the new
// countdown's 30 seconds. Only the final exchange of lock_warning_active turns the warning into
// a lock, which `lock_now` carries out (hide the window, request the session lock).

#include <cstdint>
#include <functional>
#include <memory>
#include <velmora/app/app_state.hpp>
#include <velmora/app/session_lock.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

inline constexpr int kLockWarningSeconds = 30;

// Sets lock_warning_active under a new generation and starts the countdown without waiting.
void start_lock_countdown(std::shared_ptr<AppState> state, ShellPorts ports,
                          std::function<void()> lock_now);
void start_lock_countdown(desktop::App& app);

[[nodiscard]] Task<void> lock_countdown(std::shared_ptr<AppState> state, ShellPorts ports,
                                        std::uint64_t generation, std::function<void()> lock_now);

}  // namespace velmora::app
