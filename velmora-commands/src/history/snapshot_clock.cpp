/*
 * Tells the time for new snapshots, preferring a fixed time when one is set.
 */
#include "snapshot_clock.hpp"

#include <velmora/app/unix_clock.hpp>

namespace velmora::commands {

FixedSnapshotClock& fixed_snapshot_clock() {
    // One instance for all callers, built on first use.
    static FixedSnapshotClock clock;
    return clock;
}

std::uint64_t snapshot_clock_now() {
    FixedSnapshotClock& fixed = fixed_snapshot_clock();
    {
        std::lock_guard lock(fixed.mutex);
        if (fixed.time) return *fixed.time;
    }
    return app::unix_now_secs();
}

}  // namespace velmora::commands
