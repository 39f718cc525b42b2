#pragma once
// A disk's snapshots: frozen trees of the whole disk, taken by the user (manual, with a label)
// or by the disk's worker (automatic, only when the tree changed since the newest snapshot and
// differs from every kept one, then thinned out by age; thinning never touches manual
// snapshots). Each snapshot carries the summary of changes since the one before it and
// records a size point; taking one seals the whole state, which the engine then stores and
// commits (disk_commit.hpp); take_snapshot does all three. Snapshots are named by `seq`.
//
// All operations run under the open disk's lock, take_snapshot inside the lock holder's task.
// Failures: SnapshotNotFound for an unknown seq, the sealing errors of seal_full_state, and
// for take_snapshot those of commit_change.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/seal_outcome.hpp>
#include <velmora/state/snapshot_record.hpp>
#include <velmora/state/snapshot_thinning.hpp>
#include <velmora/state/version_summary.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

struct TakenSnapshot {
    std::uint64_t seq = 0;
    state::SealOutcome outcome;
};

// Takes a snapshot even when an equal one exists (the interface asks
// fat_equals_last_snapshot first).
[[nodiscard]] std::expected<TakenSnapshot, state::CoreError> take_manual_snapshot(
    state::OpenDisk& disk, std::string label, std::uint64_t created_at);

// take_manual_snapshot, then the sealed state stored and its outcome committed; answers the
// new snapshot's seq. When the state was kept in the local folder instead, nothing is stored;
// the puts it may name were made durable first (make_puts_durable_if_kept_locally, whose failure
// is the answer, before any snapshot is taken).
// The snapshot stays in memory when the store or the commit fails.
[[nodiscard]] Task<std::expected<std::uint64_t, state::CoreError>> take_snapshot(
    state::OpenDisk& disk, std::string label, std::uint64_t created_at);

// Takes an automatic snapshot and thins the automatic ones; none when the disk holds nothing
// but its root, when an existing snapshot has the same tree, or when nothing changed since the
// newest snapshot.
[[nodiscard]] std::expected<std::optional<state::SealOutcome>, state::CoreError>
prepare_auto_snapshot(state::OpenDisk& disk, std::uint64_t now,
                      const state::AutoSnapshotRetention& retention);

// Whether the live tree is one an automatic snapshot could take: more than the root, and no
// snapshot with the same tree. Reads nothing stored, so a caller can ask it before following
// the stored state.
[[nodiscard]] bool auto_snapshot_wanted(const state::OpenDisk& disk);

// Borrowed until the snapshots change.
[[nodiscard]] std::expected<const state::SnapshotRecord*, state::CoreError> find_snapshot(
    const state::OpenDisk& disk, std::uint64_t seq);

// Makes the disk's file table show the snapshot's tree; for a disk opened as a read-only view
// of a past version.
[[nodiscard]] std::expected<void, state::CoreError> snapshot_view_tree(state::OpenDisk& disk,
                                                                       std::uint64_t seq);

struct SnapshotSummary {
    std::string label;
    state::VersionSummary summary;
    std::uint64_t seq = 0;
    std::uint64_t created_at = 0;
    bool automatic = false;

    bool operator==(const SnapshotSummary&) const = default;
};

// Newest first; equal times keep list order.
[[nodiscard]] std::vector<SnapshotSummary> list_snapshots(const state::OpenDisk& disk);

// The largest seq among the snapshots whose tree equals the live one.
[[nodiscard]] std::optional<std::uint64_t> fat_equals_last_snapshot(const state::OpenDisk& disk);

}  // namespace velmora::engine
