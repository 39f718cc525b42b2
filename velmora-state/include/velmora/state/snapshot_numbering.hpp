#pragma once
// Snapshot numbers of a loaded disk. Commands name snapshots by `seq`, so every snapshot needs
// a distinct, non-zero number; states written before numbers existed, or damaged ones, are
// renumbered by creation time. Pure; runs while the open disk is built.

#include <cstdint>
#include <vector>
#include <velmora/state/snapshot_record.hpp>

namespace velmora::state {

// When a `seq` is 0 or shared, sorts the snapshots by `created_at` (stable) and numbers them
// 1, 2, 3 ...; otherwise leaves them as they are. Answers the next number to hand out: the
// larger of `stored_next` and one above the largest `seq`, and at least 1.
std::uint64_t number_loaded_snapshots(std::vector<SnapshotRecord>& snapshots,
                                      std::uint64_t stored_next);

// The number after `seq`; the largest value stays as it is.
[[nodiscard]] std::uint64_t following_snapshot_seq(std::uint64_t seq);

}  // namespace velmora::state
