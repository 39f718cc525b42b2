#include "snapshot_clock.hpp"

#include <mutex>
#include <velmora/app/unix_clock.hpp>

namespace velmora::commands {
namespace {

struct FixedSnapshotClock {
    std::mutex mutex;
    std::optional<std::uint64_t> time;
};

FixedSnapshotClock& fixed_snapshot_clock() {
    static FixedSnapshotClock clock;
    return clock;
}

}  // namespace

std::uint64_t snapshot_clock_now() {
    FixedSnapshotClock& fixed = fixed_snapshot_clock();
    {
        std::lock_guard lock(fixed.mutex);
        if (fixed.time) return *fixed.time;
    }
    return app::unix_now_secs();
}

void fix_snapshot_clock_for_testing(std::optional<std::uint64_t> time) {
    FixedSnapshotClock& fixed = fixed_snapshot_clock();
    std::lock_guard lock(fixed.mutex);
    fixed.time = time;
}

}  // namespace velmora::commands
