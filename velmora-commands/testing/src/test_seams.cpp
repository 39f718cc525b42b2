/*
 * Each setter stores its argument in state that an accessor hands out by reference, so a setting
 * lasts until it is set again. The clocks and the private runtimes' faults are written under their
 * mutex. The unmount and mount steps are assigned here without a lock, so no task may be running
 * them during the call.
 */
#include <velmora/commands/storages/usage_clock.hpp>
#include <velmora/commands/testing/test_seams.hpp>

#include "disk_access/mount_start_step.hpp"
#include "disks/unmount_extra_steps.hpp"
#include "history/snapshot_clock.hpp"
#include "jobs/private_runtime_faults.hpp"

namespace velmora::commands {

void fail_private_runtimes_for_testing(std::optional<std::string> text) {
    PrivateRuntimeFaults& faults = private_runtime_faults();
    const std::lock_guard lock(faults.mutex);
    // Touches this field alone; a fault set by the next function needs its own reset.
    faults.failure = std::move(text);
}

void throw_from_private_runtimes_for_testing(std::optional<std::string> fault) {
    PrivateRuntimeFaults& faults = private_runtime_faults();
    const std::lock_guard lock(faults.mutex);
    faults.fault = std::move(fault);
}

void fix_snapshot_clock_for_testing(std::optional<std::uint64_t> time) {
    FixedSnapshotClock& fixed = fixed_snapshot_clock();
    const std::lock_guard lock(fixed.mutex);
    fixed.time = time;
}

void fix_usage_clock_for_testing(std::optional<std::chrono::steady_clock::time_point> time) {
    FixedUsageClock& fixed = fixed_usage_clock();
    const std::lock_guard lock(fixed.mutex);
    fixed.time = time;
}

void set_unmount_seams(UnmountSeams seams) {
    // Both steps are replaced together, so one left empty in the argument clears an earlier one.
    unmount_extra_steps() = {std::move(seams.in_shutdown), std::move(seams.before_publication)};
}

void set_mount_start_hook(std::function<void()> hook) {
    mount_start_extra_step() = std::move(hook);
}

}  // namespace velmora::commands
