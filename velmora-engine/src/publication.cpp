/*
 * Publishes a disk's current tree as a snapshot. prepare_publication first follows any newer
 * stored state, then places the chunks that are still only staged in the cache, adds the snapshot
 * and seals a full state. publish_changes stores that sealed state and passes the outcome to
 * commit_change. The order matters, because each step builds on the disk as the one before left
 * it.
 */
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/engine/read_plan.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/stored_state_follow.hpp>
#include <velmora/engine/upload_context.hpp>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/change_summary.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/state/size_history.hpp>
#include <velmora/state/snapshot_numbering.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/state/unplaced_chunks.hpp>
#include <velmora/state/utc_time.hpp>
#include <velmora/storage/fragment_transfer.hpp>

namespace velmora::engine {

namespace {

using SealedBytes = std::vector<std::uint8_t>;

// The chunk's sealed bytes as the cache holds them, once they open as the chunk: a damaged
// copy must not reach the storages, where it would stand for the only good one.
std::expected<SealedBytes, state::CoreError> checked_staged_copy(const state::OpenDisk& disk,
                                                                 const storage::ChunkRef& chunk) {
    // A chunk whose upload is still running is refused rather than uploaded a second time.
    if (disk.uploads_in_flight.contains(chunk.id)) {
        return std::unexpected(state::CoreError(state::CoreError::Kind::CopyInProgress));
    }
    std::optional<SealedBytes> sealed;
    if (disk.chunk_cache) sealed = state::cache_read_and_touch(*disk.chunk_cache, chunk.id);
    // A disk without a cache and a cache without the chunk end in the same error.
    if (!sealed)
        return std::unexpected(state::CoreError(state::CoreError::Kind::StagedCopyMissing));
    if (!chunk_opens(disk, chunk, *sealed)) {
        return std::unexpected(state::CoreError(state::CoreError::Kind::StagedCopyDamaged));
    }
    return std::move(*sealed);
}

Task<std::expected<void, state::CoreError>> place_unplaced_chunks(state::OpenDisk& disk) {
    const UploadContext context = clone_upload_context(disk);
    for (const storage::ChunkRef& chunk : state::collect_unplaced_chunk_refs(disk)) {
        const auto sealed = checked_staged_copy(disk, chunk);
        if (!sealed) co_return std::unexpected(sealed.error());
        auto placed = co_await storage::put_chunk_fragments(context.target, context.disk_id,
                                                            *sealed, chunk.id);
        if (!placed)
            co_return std::unexpected(state::CoreError::from_storage(std::move(placed.error())));
        // Each placement is recorded as soon as its chunk is stored, so a later failure does not
        // lose it and a new attempt need not place that chunk again.
        state::record_upload_placements(disk, {{chunk.id, std::move(*placed)}});
    }
    co_return std::expected<void, state::CoreError>{};
}

// The snapshot of the published tree, its summary against the previous snapshot's tree, which
// `tree` then replaces, and its size point.
void add_published_snapshot(state::OpenDisk& disk, std::string label, const std::string& kind,
                            std::uint64_t created_at, state::FilePathMap tree) {
    state::SnapshotRecord record;
    record.snapshot = state::map_digest(disk.fat);
    // The summary has to be computed while snapshot_baseline still holds the previous snapshot's
    // tree, which is replaced further down.
    record.summary = state::diff_file_tables(disk.snapshot_baseline, tree);
    record.label = std::move(label);
    record.created_at = created_at;
    record.seq = disk.next_snapshot_seq;
    disk.next_snapshot_seq = state::following_snapshot_seq(record.seq);
    // Only a manual publication gives its label to the size point as a title; other kinds leave
    // the title empty. The label is copied here because the record is moved away below, and the
    // same goes for `seq`.
    std::string title = kind == "manual" ? record.label : std::string();
    const std::uint64_t seq = record.seq;
    disk.snapshots.push_back(std::move(record));
    disk.snapshot_baseline = std::move(tree);
    state::record_size_point(disk, state::unix_seconds_now(), seq, kind, std::move(title));
}

}  // namespace

Task<std::expected<state::FullStateWrite, state::CoreError>> prepare_publication(
    state::OpenDisk& disk, std::string label, std::string kind, std::uint64_t created_at) {
    if (disk.offline) {
        co_return std::unexpected(
            state::CoreError::serialization("publish richiede una connessione"));
    }
    // Done before anything is placed or numbered, since following a newer state may change the
    // tree, the placement and the next snapshot number.
    if (const auto followed = co_await follow_newer_stored_state(disk); !followed)
        co_return std::unexpected(followed.error());
    // Placing comes before the snapshot and the sealing, so a chunk that cannot be placed stops
    // the publication before any snapshot is added.
    const auto placed = co_await place_unplaced_chunks(disk);
    if (!placed) co_return std::unexpected(placed.error());
    add_published_snapshot(disk, std::move(label), kind, created_at,
                           state::fat_file_paths(disk.fat));
    // The baseline was moved into the disk, so the file paths are computed again for the write.
    state::FullStateWrite write =
        seal_full_state_write(disk, state::fat_file_paths(disk.fat), true);
    // Marks the write as a publication, whose size point was already recorded with the snapshot.
    write.auto_point = false;
    write.published = true;
    co_return write;
}

// An error in preparation returns before the state is stored. After that the result, good or bad,
// is left to commit_change, which receives the same outcome that was sent to the store.
Task<std::expected<void, state::CoreError>> publish_changes(state::OpenDisk& disk,
                                                            std::string label, std::string kind,
                                                            std::uint64_t created_at) {
    auto write = co_await prepare_publication(disk, std::move(label), std::move(kind), created_at);
    if (!write) co_return std::unexpected(write.error());
    const state::SealOutcome outcome = std::move(*write);
    const state::StoreResult result = co_await store_sealed_record_durably(disk.backends, outcome);
    co_return commit_change(disk, outcome, result);
}

}  // namespace velmora::engine
