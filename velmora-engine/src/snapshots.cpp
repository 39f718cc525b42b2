/*
 * Takes snapshots of a disk's file tree, by hand or automatically, and looks up those kept. Both
 * kinds compare the current tree with `snapshot_baseline`, append a record, make the tree the new
 * baseline and seal a full state. `take_snapshot` goes on to store and commit that sealed state,
 * while `prepare_auto_snapshot` hands it to its caller to do so. Trees are told apart by their
 * digest, which also decides whether an automatic snapshot is worth taking.
 */
#include <algorithm>
#include <functional>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/engine/stored_state_follow.hpp>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/change_summary.hpp>
#include <velmora/state/size_history.hpp>
#include <velmora/state/snapshot_numbering.hpp>
#include <velmora/state/snapshot_tree.hpp>

namespace velmora::engine {

namespace {

// Leaves `seq` unset: the number is given in `append_snapshot`, as the record joins the list.
state::SnapshotRecord new_record(state::Snapshot snapshot, state::VersionSummary summary,
                                 std::string label, std::uint64_t created_at, bool automatic) {
    state::SnapshotRecord record;
    record.snapshot = std::move(snapshot);
    record.label = std::move(label);
    record.created_at = created_at;
    record.automatic = automatic;
    record.summary = std::move(summary);
    return record;
}

// Numbers and appends the snapshot, makes its tree the baseline of the next one and records
// its size point; answers its seq.
std::uint64_t append_snapshot(state::OpenDisk& disk, state::SnapshotRecord record,
                              state::FilePathMap tree) {
    record.seq = disk.next_snapshot_seq;
    disk.next_snapshot_seq = state::following_snapshot_seq(record.seq);
    // Has to run before the push below, which moves the label out of the record. The seq is copied
    // out for the same reason.
    state::record_size_point(disk, record.created_at, record.seq,
                             record.automatic ? "auto" : "manual", record.label);
    const std::uint64_t seq = record.seq;
    disk.snapshots.push_back(std::move(record));
    disk.snapshot_baseline = std::move(tree);
    return seq;
}

// A tree holding a folder but no files does not count as empty.
bool tree_is_empty(const state::OpenDisk& disk) {
    const state::TreeStats stats = disk.fat.tree_stats();
    return stats.files == 0 && stats.folders == 0;
}

bool digest_kept(const state::OpenDisk& disk, const Hash& digest) {
    return std::ranges::any_of(disk.snapshots, [&](const state::SnapshotRecord& record) {
        return record.snapshot.digest == digest;
    });
}

// Compares with every kept snapshot, not just the latest: with trees A and B kept as 1 and 2, a
// disk that has gone back to A wants no third.
bool tree_wanted(const state::OpenDisk& disk, const Hash& digest) {
    return !tree_is_empty(disk) && !digest_kept(disk, digest);
}

}  // namespace

// Unlike the automatic path, this records a snapshot even when the tree is empty or unchanged. The
// summary has to be computed before the append, which replaces the baseline it is measured
// against.
std::expected<TakenSnapshot, state::CoreError> take_manual_snapshot(state::OpenDisk& disk,
                                                                    std::string label,
                                                                    std::uint64_t created_at) {
    state::FilePathMap tree = state::fat_file_paths(disk.fat);
    state::VersionSummary summary = state::diff_file_tables(disk.snapshot_baseline, tree);
    const std::uint64_t seq =
        append_snapshot(disk,
                        new_record(state::map_digest(disk.fat), std::move(summary),
                                   std::move(label), created_at, false),
                        std::move(tree));
    // Marked before sealing is tried, because the snapshot list has already changed by then,
    // whether or not the seal succeeds.
    disk.full_state_due = true;
    auto outcome = seal_full_state(disk, false);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return TakenSnapshot{seq, std::move(*outcome)};
}

Task<std::expected<std::uint64_t, state::CoreError>> take_snapshot(state::OpenDisk& disk,
                                                                   std::string label,
                                                                   std::uint64_t created_at) {
    // Comes before the snapshot is taken, so that its number and its summary are worked out on the
    // state this call leaves in `disk`.
    if (const auto followed = co_await follow_newer_stored_state(disk); !followed)
        co_return std::unexpected(followed.error());
    if (auto durable = co_await make_puts_durable_if_kept_locally(disk); !durable)
        co_return std::unexpected(state::CoreError::from_storage(std::move(durable.error())));
    auto taken = take_manual_snapshot(disk, std::move(label), created_at);
    if (!taken) co_return std::unexpected(taken.error());
    if (std::holds_alternative<state::NothingToStore>(taken->outcome)) co_return taken->seq;
    const state::StoreResult result =
        co_await store_sealed_record_durably(disk.backends, taken->outcome);
    // The store's result is not tested here; a failed write reaches the caller through what
    // `commit_change` makes of it.
    const auto committed = commit_change(disk, taken->outcome, result);
    if (!committed) co_return std::unexpected(committed.error());
    co_return taken->seq;
}

// Answers no value, with the disk untouched, when there is nothing to snapshot. Otherwise the
// snapshot is already in the list and the caller has the sealed outcome to store and commit.
std::expected<std::optional<state::SealOutcome>, state::CoreError> prepare_auto_snapshot(
    state::OpenDisk& disk, std::uint64_t now, const state::AutoSnapshotRetention& retention) {
    state::Snapshot snapshot = state::map_digest(disk.fat);
    if (!tree_wanted(disk, snapshot.digest)) {
        return std::nullopt;
    }
    state::FilePathMap tree = state::fat_file_paths(disk.fat);
    state::VersionSummary summary = state::diff_file_tables(disk.snapshot_baseline, tree);
    // The digest test above looks at kept snapshots, this one at the baseline. They can differ: a
    // snapshot may have left the list while its tree is still the baseline, and a new record would
    // then list no change.
    if (state::summary_is_empty(summary)) {
        return std::nullopt;
    }
    append_snapshot(disk, new_record(std::move(snapshot), std::move(summary), {}, now, true),
                    std::move(tree));
    // Thinning follows the append, so the new snapshot is weighed along with the older ones.
    state::thin_auto_snapshots(disk.snapshots, now, retention);
    disk.full_state_due = true;
    auto outcome = seal_full_state(disk, false);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return std::move(*outcome);
}

// A cheaper first question than `prepare_auto_snapshot`, as it skips the file comparison. A true
// answer can therefore still end in no snapshot there, when the summary turns out empty.
bool auto_snapshot_wanted(const state::OpenDisk& disk) {
    return tree_wanted(disk, state::map_digest(disk.fat).digest);
}

// The pointer refers into `disk.snapshots`, so it must not be used after a snapshot is appended or
// the list is thinned. When a value is answered, it is not null.
std::expected<const state::SnapshotRecord*, state::CoreError> find_snapshot(
    const state::OpenDisk& disk, std::uint64_t seq) {
    const auto found = std::ranges::find(disk.snapshots, seq, &state::SnapshotRecord::seq);
    if (found == disk.snapshots.end()) {
        return std::unexpected(state::CoreError(state::CoreError::Kind::SnapshotNotFound));
    }
    return &*found;
}

// The number is looked up before `disk.fat` is handed over, so an unknown one leaves the disk as
// it was. Nothing is sealed or stored here.
std::expected<void, state::CoreError> snapshot_view_tree(state::OpenDisk& disk, std::uint64_t seq) {
    const auto record = find_snapshot(disk, seq);
    if (!record) {
        return std::unexpected(record.error());
    }
    state::build_snapshot_tree(disk.fat, (*record)->snapshot);
    return {};
}

std::vector<SnapshotSummary> list_snapshots(const state::OpenDisk& disk) {
    std::vector<SnapshotSummary> listed;
    listed.reserve(disk.snapshots.size());
    for (const state::SnapshotRecord& record : disk.snapshots) {
        listed.push_back(SnapshotSummary{record.label, record.summary, record.seq,
                                         record.created_at, record.automatic});
    }
    // Newest first; the stable sort keeps equal times in list order. Snapshots 1, 2 and 3 made at
    // 10, 20 and 20 are listed as 2, 3, 1.
    std::ranges::stable_sort(listed, std::greater{}, &SnapshotSummary::created_at);
    return listed;
}

// Answers the highest seq among the snapshots with the current digest, which need not be the last
// one taken: with trees A, B, A, B kept as 1 to 4, a disk at A gives 3.
std::optional<std::uint64_t> fat_equals_last_snapshot(const state::OpenDisk& disk) {
    const Hash digest = state::map_digest(disk.fat).digest;
    std::optional<std::uint64_t> newest;
    for (const state::SnapshotRecord& record : disk.snapshots) {
        if (record.snapshot.digest == digest && (!newest || record.seq > *newest)) {
            newest = record.seq;
        }
    }
    return newest;
}

}  // namespace velmora::engine
