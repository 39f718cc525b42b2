#pragma once
// Thinning of a disk's automatic snapshots: recent ones are all kept, older ones one per clock
// hour, then one per day, then one per week, and the oldest go. The newest automatic snapshot
// always stays, and manual snapshots are never touched. Pure; runs under the open disk's lock.

#include <cstdint>
#include <vector>
#include <velmora/state/snapshot_record.hpp>

namespace velmora::state {

// Ages in seconds, each bounding the band before it.
struct AutoSnapshotRetention {
    std::uint64_t keep_all_age = 0;  // younger: kept
    std::uint64_t hourly_age = 0;    // younger: one per hour
    std::uint64_t daily_age = 0;     // younger: one per day
    std::uint64_t weekly_age = 0;    // younger: one per week; older: removed
};

// Removes the automatic snapshots that the retention no longer keeps; answers how many went.
// Within a bucket the newest stays (on equal times, the earlier in the list).
std::size_t thin_auto_snapshots(std::vector<SnapshotRecord>& snapshots, std::uint64_t now,
                                const AutoSnapshotRetention& retention);

}  // namespace velmora::state
