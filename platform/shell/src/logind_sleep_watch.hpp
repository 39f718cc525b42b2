#pragma once
// The Linux source of power notices: one thread a process, started by the first registration
// that finds logind on the system bus, which turns its PrepareForSleep signal into the events
// kPowerSuspend and kPowerResumeAutomatic for `deliver`. It holds a delay inhibitor on sleep
// while the system runs, lets it go once `deliver` has returned from a suspend and takes it
// again at the resume. The thread and the bus connection last for the life of the process.

#include <cstdint>
#include <functional>

namespace velmora::shell {

// True when the watch runs, already or now; false without a system bus or without logind on it
// (a later call tries again).
[[nodiscard]] bool start_logind_sleep_watch(std::function<void(std::uint32_t type)> deliver);

}  // namespace velmora::shell
