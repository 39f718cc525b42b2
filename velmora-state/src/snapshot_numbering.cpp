/*
 * Makes sure loaded snapshots carry unique, nonzero numbers and works out the next number to give.
 */
#include <algorithm>
#include <limits>
#include <unordered_set>
#include <velmora/state/snapshot_numbering.hpp>

namespace velmora::state {

namespace {

bool numbers_usable(const std::vector<SnapshotRecord>& snapshots) {
    std::unordered_set<std::uint64_t> seen;
    return std::ranges::all_of(snapshots, [&](const SnapshotRecord& record) {
        return record.seq != 0 && seen.insert(record.seq).second;
    });
}

}  // namespace

std::uint64_t following_snapshot_seq(std::uint64_t seq) {
    // Stays at the largest value instead of wrapping to 0, which counts as unnumbered.
    return seq == std::numeric_limits<std::uint64_t>::max() ? seq : seq + 1;
}

std::uint64_t number_loaded_snapshots(std::vector<SnapshotRecord>& snapshots,
                                      std::uint64_t stored_next) {
    // One zero or repeated number renumbers the whole list by creation time, with ties kept in
    // their order: 3, 0, 5 become 1, 2, 3.
    if (!numbers_usable(snapshots)) {
        std::ranges::stable_sort(snapshots, {}, &SnapshotRecord::created_at);
        std::uint64_t seq = 0;
        for (SnapshotRecord& record : snapshots) {
            record.seq = ++seq;
        }
    }
    std::uint64_t largest = 0;
    for (const SnapshotRecord& record : snapshots) {
        largest = std::max(largest, record.seq);
    }
    // For numbers 4 and 9, a stored next of 7 is raised to 10, while 12 stays 12.
    return std::max({stored_next, following_snapshot_seq(largest), std::uint64_t{1}});
}

}  // namespace velmora::state
