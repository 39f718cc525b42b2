#pragma once
// The time a snapshot command notes for the snapshot it takes: the system clock in whole
// seconds since 1970-01-01 00:00 UTC (0 while it reads earlier), or the fixed time while one is
// set. None is in the program; only the commands' test target sets one (testing/). Any thread.

#include <cstdint>
#include <mutex>
#include <optional>

namespace velmora::commands {

[[nodiscard]] std::uint64_t snapshot_clock_now();

struct FixedSnapshotClock {
    std::mutex mutex;
    std::optional<std::uint64_t> time;  // guarded by mutex
};

[[nodiscard]] FixedSnapshotClock& fixed_snapshot_clock();

}  // namespace velmora::commands
