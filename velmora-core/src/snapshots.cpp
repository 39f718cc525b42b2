#include <algorithm>
#include <functional>
#include <velmora/core/canonical_encoding.hpp>
#include <velmora/core/change_summary.hpp>
#include <velmora/core/disk_commit.hpp>
#include <velmora/core/sealed_record_store.hpp>
#include <velmora/core/size_history.hpp>
#include <velmora/core/snapshot_numbering.hpp>
#include <velmora/core/snapshot_tree.hpp>
#include <velmora/core/snapshots.hpp>

namespace velmora::core {

namespace {

SnapshotRecord new_record(Snapshot snapshot, VersionSummary summary, std::string label,
                          std::uint64_t created_at, bool automatic) {
    SnapshotRecord record;
    record.snapshot = std::move(snapshot);
    record.label = std::move(label);
    record.created_at = created_at;
    record.automatic = automatic;
    record.summary = std::move(summary);
    return record;
}

// Numbers and appends the snapshot, makes its tree the baseline of the next one and records
// its size point; answers its seq.
std::uint64_t append_snapshot(OpenDisk& disk, SnapshotRecord record, FilePathMap tree) {
    record.seq = disk.next_snapshot_seq;
    disk.next_snapshot_seq = following_snapshot_seq(record.seq);
    record_size_point(disk, record.created_at, record.seq, record.automatic ? "auto" : "manual",
                      record.label);
    const std::uint64_t seq = record.seq;
    disk.snapshots.push_back(std::move(record));
    disk.snapshot_baseline = std::move(tree);
    return seq;
}

bool tree_is_empty(const OpenDisk& disk) {
    const TreeStats stats = fat_tree_stats(disk.fat);
    return stats.files == 0 && stats.folders == 0;
}

bool digest_kept(const OpenDisk& disk, const Hash& digest) {
    return std::ranges::any_of(disk.snapshots, [&](const SnapshotRecord& record) {
        return record.snapshot.digest == digest;
    });
}

}  // namespace

std::expected<TakenSnapshot, CoreError> take_manual_snapshot(OpenDisk& disk, std::string label,
                                                             std::uint64_t created_at) {
    FilePathMap tree = fat_file_paths(disk.fat);
    VersionSummary summary = diff_file_tables(disk.snapshot_baseline, tree);
    const std::uint64_t seq = append_snapshot(
        disk,
        new_record(map_digest(disk.fat), std::move(summary), std::move(label), created_at, false),
        std::move(tree));
    disk.full_state_due = true;
    auto outcome = seal_full_state(disk, false);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return TakenSnapshot{seq, std::move(*outcome)};
}

Task<std::expected<std::uint64_t, CoreError>> take_snapshot(OpenDisk& disk, std::string label,
                                                            std::uint64_t created_at) {
    auto taken = take_manual_snapshot(disk, std::move(label), created_at);
    if (!taken) co_return std::unexpected(taken.error());
    if (std::holds_alternative<NothingToStore>(taken->outcome)) co_return taken->seq;
    const StoreResult result = co_await store_sealed_record(taken->outcome);
    const auto committed = commit_change(disk, taken->outcome, result);
    if (!committed) co_return std::unexpected(committed.error());
    co_return taken->seq;
}

std::expected<std::optional<SealOutcome>, CoreError> prepare_auto_snapshot(
    OpenDisk& disk, std::uint64_t now, const AutoSnapshotRetention& retention) {
    if (tree_is_empty(disk)) {
        return std::nullopt;
    }
    Snapshot snapshot = map_digest(disk.fat);
    if (digest_kept(disk, snapshot.digest)) {
        return std::nullopt;
    }
    FilePathMap tree = fat_file_paths(disk.fat);
    VersionSummary summary = diff_file_tables(disk.snapshot_baseline, tree);
    if (summary_is_empty(summary)) {
        return std::nullopt;
    }
    append_snapshot(disk, new_record(std::move(snapshot), std::move(summary), {}, now, true),
                    std::move(tree));
    thin_auto_snapshots(disk.snapshots, now, retention);
    disk.full_state_due = true;
    auto outcome = seal_full_state(disk, false);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return std::move(*outcome);
}

std::expected<const SnapshotRecord*, CoreError> find_snapshot(const OpenDisk& disk,
                                                              std::uint64_t seq) {
    const auto found = std::ranges::find(disk.snapshots, seq, &SnapshotRecord::seq);
    if (found == disk.snapshots.end()) {
        return std::unexpected(CoreError(CoreError::Kind::SnapshotNotFound));
    }
    return &*found;
}

std::expected<void, CoreError> snapshot_view_tree(OpenDisk& disk, std::uint64_t seq) {
    const auto record = find_snapshot(disk, seq);
    if (!record) {
        return std::unexpected(record.error());
    }
    build_snapshot_tree(disk.fat, (*record)->snapshot);
    return {};
}

std::vector<SnapshotSummary> list_snapshots(const OpenDisk& disk) {
    std::vector<SnapshotSummary> listed;
    listed.reserve(disk.snapshots.size());
    for (const SnapshotRecord& record : disk.snapshots) {
        listed.push_back(SnapshotSummary{record.label, record.summary, record.seq,
                                         record.created_at, record.automatic});
    }
    std::ranges::stable_sort(listed, std::greater{}, &SnapshotSummary::created_at);
    return listed;
}

std::optional<std::uint64_t> fat_equals_last_snapshot(const OpenDisk& disk) {
    const Hash digest = map_digest(disk.fat).digest;
    std::optional<std::uint64_t> newest;
    for (const SnapshotRecord& record : disk.snapshots) {
        if (record.snapshot.digest == digest && (!newest || record.seq > *newest)) {
            newest = record.seq;
        }
    }
    return newest;
}

}  // namespace velmora::core
