/*
 * Frees the chunks that neither the file table, the trash, a snapshot nor a kept file version
 * refers to. The sweep first takes in what another device stored, then drops placements and nodes
 * in memory, stores the whole state, notes the releases and deletes the fragments last. Each step
 * is a condition for the next: if the record store did not take the state, or the note failed, the
 * fragments stay. An interruption can therefore leave orphaned fragments, but not a stored state
 * that names fragments already deleted by this sweep.
 */
#include <functional>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/fragment_deletions.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/stored_state_follow.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/state/disk_accounting.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/state/reference_sets.hpp>
#include <velmora/state/utc_time.hpp>
#include <velmora/storage/backend_router.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/types/bounded_stream.hpp>

#include "release_record_store.hpp"

namespace velmora::engine {

namespace {

using RemovedEntries = std::vector<state::PlacedChunk>;

// Joins the chunk ids of four sources. A source left out here would have its chunks taken for
// unreferenced and their fragments deleted.
state::ChunkIdSet referenced_chunks(const state::OpenDisk& disk) {
    state::ChunkIdSet referenced = state::referenced_chunks_of_table(disk.fat);
    // Trashed entries are unlinked from the tree, so each is walked from its own inode.
    for (const state::TrashEntry& entry : disk.trash) {
        referenced.merge(state::referenced_chunks_of(disk.fat, entry.inode));
    }
    for (const state::SnapshotRecord& record : disk.snapshots) {
        referenced.merge(state::referenced_chunks_by_inode(disk.fat, record.snapshot));
    }
    for (const auto& [inode, versions] : disk.inode_versions) {
        for (const state::FileVersion& version : versions) {
            referenced.merge(state::node_chunk_ids(disk.fat, version.node));
        }
    }
    return referenced;
}

// Moves the unreferenced placements out of the table. The returned list is then what the release
// note and the deletion work from, as the disk no longer knows where those fragments are.
RemovedEntries remove_unreferenced_placements(state::OpenDisk& disk) {
    const state::ChunkIdSet referenced = referenced_chunks(disk);
    RemovedEntries removed;
    for (auto entry = disk.placement.begin(); entry != disk.placement.end();) {
        if (referenced.contains(entry->first)) {
            ++entry;
            continue;
        }
        // The plain cache is optional; where there is one, the chunk's entry goes along with its
        // placement.
        if (disk.plain_cache) disk.plain_cache->remove(entry->first);
        // The entry is moved out before the erase destroys it, and the erase yields the iterator
        // to go on from.
        removed.emplace_back(entry->first, std::move(entry->second));
        entry = disk.placement.erase(entry);
    }
    return removed;
}

// Hands the collector the same roots that referenced_chunks counts: the table itself, trash,
// snapshots and versions. The two must agree, or a kept chunk could lose the node that names it.
std::uint64_t collect_unreachable_nodes(state::OpenDisk& disk) {
    std::vector<InodeId> trash_roots;
    for (const state::TrashEntry& entry : disk.trash) trash_roots.push_back(entry.inode);
    // These refer to the records in place, so disk.snapshots must not change before the collector
    // returns.
    std::vector<std::reference_wrapper<const state::Snapshot>> snapshots;
    for (const state::SnapshotRecord& record : disk.snapshots)
        snapshots.emplace_back(record.snapshot);
    std::vector<Hash> version_nodes;
    for (const auto& [inode, versions] : disk.inode_versions) {
        for (const state::FileVersion& version : versions) version_nodes.push_back(version.node);
    }
    return state::gc_unreferenced(disk.fat, trash_roots, snapshots, version_nodes);
}

// Stores the whole state; answers whether the record store took it, so that the fragments
// it no longer names may go.
Task<std::expected<bool, state::CoreError>> store_released_state(state::OpenDisk& disk) {
    const auto outcome = seal_state_and_journal(disk, CommitMode::FullState);
    if (!outcome) co_return std::unexpected(outcome.error());
    // With nothing sealed, no new state reached the store, so the fragments must stay.
    if (std::holds_alternative<state::NothingToStore>(*outcome)) co_return false;
    const state::StoreResult result = co_await store_sealed_record_durably(disk.backends, *outcome);
    const auto committed = commit_change(disk, *outcome, result);
    if (!committed) co_return std::unexpected(committed.error());
    // Any other outcome, such as a state that is only kept locally, answers false: the state in
    // the record store may still name the fragments.
    co_return result.kind == state::StoreResult::Kind::Stored;
}

// Notes the placements that went in the release record, once the state that drops them is
// stored and before their fragments are deleted; answers whether they may be deleted. A cut
// before the note leaves the fragments as orphans, never a record naming placements a stored
// state still needs.
Task<bool> note_removed_placements(const state::OpenDisk& disk, const RemovedEntries& removed) {
    // An empty sweep writes no record, and the true answer is harmless as there is nothing to
    // delete.
    if (removed.empty()) co_return true;
    std::vector<state::ReleasedPlacement> released;
    released.reserve(removed.size());
    const std::uint64_t now = state::unix_seconds_now();
    for (const auto& [id, entry] : removed)
        released.push_back(state::released_placement(id, entry, now));
    co_return (co_await note_releases(disk, released, now)).has_value();
}

// Takes its arguments by value because the coroutine runs on after the call that made it. The
// result is true even when a removal failed; it only gives the stream a value to report.
Task<bool> delete_fragments(state::BackendList backends, storage::PlacementEntry entry) {
    for (const storage::FragmentLoc& fragment : entry.fragments) {
        const auto backend = storage::resolve_backend_with_fallback(backends, fragment.backend);
        if (!backend) continue;
        // The key comes from the placement, so it is checked before the deletion: a key that does
        // not have the form of a fragment's is reported and its object left alone.
        if (!storage::is_fragment_object_key(fragment.object_key)) {
            report_refused_deletion(fragment.object_key);
            continue;
        }
        // A fragment left behind is found by the orphan scan.
        (void)co_await backend->remove(fragment.object_key);
    }
    co_return true;
}

Task<void> delete_removed_fragments(const state::OpenDisk& disk, RemovedEntries removed,
                                    const state::ProgressCallback& progress) {
    const std::uint64_t total = removed.size();
    progress(0, total);
    std::size_t next = 0;
    std::uint64_t finished = 0;
    // Starts deletions one by one as room comes free, up to the limit in flight. The callbacks may
    // capture locals by reference because the stream is awaited here.
    co_await stream_as_completed<bool>(
        [&]() -> std::optional<Task<bool>> {
            if (next == removed.size()) return std::nullopt;
            // Moving an entry out leaves the vector's size as it was, so the end test above still
            // holds.
            return delete_fragments(disk.backends, std::move(removed[next++].second));
        },
        kChunkDeletionsInFlight,
        [&](bool) {
            // Counts chunks, not fragments: a chunk with six fragments moves the progress on by
            // one.
            ++finished;
            if (state::progress_due(finished, total)) progress(finished, total);
            return true;
        });
}

}  // namespace

Task<std::expected<GcReport, state::CoreError>> sweep_unreferenced(
    state::OpenDisk& disk, state::ProgressCallback progress) {
    // What another device stored meanwhile may name chunks this tree no longer does.
    if (const auto followed = co_await follow_newer_stored_state(disk); !followed)
        co_return std::unexpected(followed.error());
    // Offline, the state is kept locally at its seal: durable fragments first, before the
    // placements it drops leave memory.
    if (auto durable = co_await make_puts_durable_if_kept_locally(disk); !durable)
        co_return std::unexpected(state::CoreError::from_storage(std::move(durable.error())));
    // Comes before the reference sets are built, as a version still listed would keep its chunks
    // placed.
    state::prune_versions(disk);
    RemovedEntries removed = remove_unreferenced_placements(disk);
    // Counts the placements dropped from the state, even if their fragments end up staying.
    GcReport report{.chunks_removed = removed.size()};
    report.nodes_removed = collect_unreachable_nodes(disk);
    // Set before the store, so a failed attempt leaves the mark for a later save.
    disk.full_state_due = true;

    const auto stored = co_await store_released_state(disk);
    if (!stored) co_return std::unexpected(stored.error());
    // The order of the two tests matters: the note is written only after the state is stored.
    // Clearing the list keeps the fragments, and the fragment and byte totals stay zero.
    if (!*stored || !co_await note_removed_placements(disk, removed)) removed.clear();
    // Summed before the list is moved away, so the totals tell what is handed over for deletion,
    // not what each back end confirmed. Two chunks of six fragments each give 12.
    for (const auto& [id, entry] : removed) {
        report.fragments_removed += entry.fragments.size();
        report.bytes_freed += state::placement_stored_bytes(entry);
    }
    co_await delete_removed_fragments(disk, std::move(removed), progress);
    co_return report;
}

// Passes an empty callback because the sweep calls progress without checking it.
Task<std::expected<GcReport, state::CoreError>> release_unreferenced(state::OpenDisk& disk) {
    co_return co_await sweep_unreferenced(disk, [](std::uint64_t, std::uint64_t) {});
}

}  // namespace velmora::engine
