#include <velmora/core/canonical_encoding.hpp>
#include <velmora/core/change_summary.hpp>
#include <velmora/core/chunk_cache.hpp>
#include <velmora/core/disk_commit.hpp>
#include <velmora/core/pending_uploads.hpp>
#include <velmora/core/publication.hpp>
#include <velmora/core/read_plan.hpp>
#include <velmora/core/sealed_record_store.hpp>
#include <velmora/core/size_history.hpp>
#include <velmora/core/snapshot_numbering.hpp>
#include <velmora/core/snapshot_tree.hpp>
#include <velmora/core/unplaced_chunks.hpp>
#include <velmora/core/upload_context.hpp>
#include <velmora/core/utc_time.hpp>
#include <velmora/storage/fragment_transfer.hpp>

namespace velmora::core {

namespace {

using SealedBytes = std::vector<std::uint8_t>;

// The chunk's sealed bytes as the cache holds them, once they open as the chunk: a damaged
// copy must not reach the storages, where it would stand for the only good one.
std::expected<SealedBytes, CoreError> checked_staged_copy(const OpenDisk& disk,
                                                          const storage::ChunkRef& chunk) {
    if (disk.uploads_in_flight.contains(chunk.id)) {
        return std::unexpected(CoreError(CoreError::Kind::CopyInProgress));
    }
    std::optional<SealedBytes> sealed;
    if (disk.chunk_cache) sealed = cache_read_and_touch(*disk.chunk_cache, chunk.id);
    if (!sealed) return std::unexpected(CoreError(CoreError::Kind::StagedCopyMissing));
    if (!chunk_opens(disk, chunk, *sealed)) {
        return std::unexpected(CoreError(CoreError::Kind::StagedCopyDamaged));
    }
    return std::move(*sealed);
}

Task<std::expected<void, CoreError>> place_unplaced_chunks(OpenDisk& disk) {
    const UploadContext context = clone_upload_context(disk);
    for (const storage::ChunkRef& chunk : collect_unplaced_chunk_refs(disk)) {
        const auto sealed = checked_staged_copy(disk, chunk);
        if (!sealed) co_return std::unexpected(sealed.error());
        auto placed = co_await storage::put_chunk_fragments(context.target, context.disk_id,
                                                            *sealed, chunk.id);
        if (!placed) co_return std::unexpected(CoreError::from_storage(std::move(placed.error())));
        record_upload_placements(disk, {{chunk.id, std::move(*placed)}});
    }
    co_return std::expected<void, CoreError>{};
}

// The snapshot of the published tree, its summary against the previous snapshot's tree, which
// `tree` then replaces, and its size point.
void add_published_snapshot(OpenDisk& disk, std::string label, const std::string& kind,
                            std::uint64_t created_at, FilePathMap tree) {
    SnapshotRecord record;
    record.snapshot = map_digest(disk.fat);
    record.summary = diff_file_tables(disk.snapshot_baseline, tree);
    record.label = std::move(label);
    record.created_at = created_at;
    record.seq = disk.next_snapshot_seq;
    disk.next_snapshot_seq = following_snapshot_seq(record.seq);
    std::string title = kind == "manual" ? record.label : std::string();
    const std::uint64_t seq = record.seq;
    disk.snapshots.push_back(std::move(record));
    disk.snapshot_baseline = std::move(tree);
    record_size_point(disk, unix_seconds_now(), seq, kind, std::move(title));
}

}  // namespace

Task<std::expected<FullStateWrite, CoreError>> prepare_publication(OpenDisk& disk,
                                                                   std::string label,
                                                                   std::string kind,
                                                                   std::uint64_t created_at) {
    if (disk.offline) {
        co_return std::unexpected(CoreError::serialization("publish richiede una connessione"));
    }
    const auto placed = co_await place_unplaced_chunks(disk);
    if (!placed) co_return std::unexpected(placed.error());
    add_published_snapshot(disk, std::move(label), kind, created_at, fat_file_paths(disk.fat));
    FullStateWrite write = seal_full_state_write(disk, fat_file_paths(disk.fat), true);
    write.auto_point = false;
    write.published = true;
    co_return write;
}

Task<std::expected<void, CoreError>> publish_changes(OpenDisk& disk, std::string label,
                                                     std::string kind, std::uint64_t created_at) {
    auto write = co_await prepare_publication(disk, std::move(label), std::move(kind), created_at);
    if (!write) co_return std::unexpected(write.error());
    const SealOutcome outcome = std::move(*write);
    const StoreResult result = co_await store_sealed_record(outcome);
    co_return commit_change(disk, outcome, result);
}

}  // namespace velmora::core
