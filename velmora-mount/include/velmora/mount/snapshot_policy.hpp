#pragma once
// SnapshotPolicy: what a mounted disk's worker does about snapshots. `enabled` switches on the
// automatic snapshots, the final snapshot, the deferred finalisation sweep and the recording of
// file versions at cleanup; the other fields are the interval between automatic snapshots (0:
// none at an interval, only the session's final one) and the ages by which the engine thins
// them. A plain value.

#include <cstdint>
#include <velmora/state/snapshot_thinning.hpp>

namespace velmora::mount {

struct SnapshotPolicy {
    std::uint64_t enabled = 0;
    std::uint64_t interval_secs = 3600;
    std::uint64_t hourly_until_secs = 86400;
    std::uint64_t daily_until_secs = 2592000;
    std::uint64_t weekly_until_secs = 31536000;
    std::uint64_t prune_min_age_secs = 2592000;  // younger automatic snapshots are all kept

    bool operator==(const SnapshotPolicy&) const = default;
};

// The thinning ages handed to the engine's automatic snapshot.
[[nodiscard]] inline state::AutoSnapshotRetention snapshot_retention(const SnapshotPolicy& policy) {
    return {.keep_all_age = policy.prune_min_age_secs,
            .hourly_age = policy.hourly_until_secs,
            .daily_age = policy.daily_until_secs,
            .weekly_age = policy.weekly_until_secs};
}

}  // namespace velmora::mount
