/*
 * Moves unplaced chunks through upload and reports what is still waiting. A chunk id is handed out
 * by take_pending_uploads, which marks it in uploads_in_flight; it leaves that set through
 * record_upload_placements once it has a placement, or through release_inflight_chunks so that a
 * later call can take it again. Whether a chunk or file is still pending is judged by the disk's
 * placement table, and reconcile_staging uses the same table to clear staged copies that are no
 * longer needed.
 */
#include <algorithm>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/state/tree_files.hpp>
#include <velmora/state/unplaced_chunks.hpp>

namespace velmora::state {

// With a limit of 2, unplaced chunks a, b, c and a already in flight, the batch is b and c, and
// both are marked before returning, so a second call does not hand them out again.
std::vector<Hash> take_pending_uploads(OpenDisk& disk, std::uint64_t limit) {
    std::vector<Hash> batch;
    if (!disk.chunk_cache) {
        return batch;
    }
    for (const Hash& id : collect_unplaced_chunks(disk)) {
        if (batch.size() >= limit) {
            break;
        }
        if (!disk.uploads_in_flight.contains(id)) {
            batch.push_back(id);
        }
    }
    disk.uploads_in_flight.insert(batch.begin(), batch.end());
    return batch;
}

void record_upload_placements(OpenDisk& disk, std::vector<PlacedChunk> placed) {
    // A single placement is enough to clear the stored failure; an empty list leaves it standing.
    if (!placed.empty()) disk.upload_failure.reset();
    for (auto& [id, entry] : placed) {
        disk.uploads_in_flight.erase(id);
        place_chunk_here(disk, id, std::move(entry));
        disk.chunks_to_unstage.push_back(id);
    }
}

void release_inflight_chunks(OpenDisk& disk, std::span<const Hash> chunks) {
    for (const Hash& id : chunks) {
        disk.uploads_in_flight.erase(id);
    }
}

PendingStatus list_pending_files(const OpenDisk& disk) {
    PendingStatus status;
    status.chunks = unplaced_chunk_count(disk);
    for (const TreeFile& file : tree_files_by_path(disk.fat)) {
        // A file counts once however many of its chunks lack a placement, and a file without
        // chunks is not pending.
        const bool pending = std::ranges::any_of(
            file.node->chunks, [&](const auto& ref) { return !disk.placement.contains(ref.id); });
        status.files += pending ? 1 : 0;
    }
    status.has_local_state = disk.local_state && local_state_present(*disk.local_state);
    return status;
}

void reconcile_staging(const OpenDisk& disk) {
    if (!disk.chunk_cache) {
        return;
    }
    const ChunkCache& cache = *disk.chunk_cache;
    for (const std::string& name : list_staged(cache)) {
        const std::optional<Hash> id = parse_hash_hex(name);
        // Names that are not a chunk hash are left alone, and so are chunks without a placement,
        // which still wait for upload.
        if (!id || !disk.placement.contains(*id)) {
            continue;
        }
        unmark_staged(cache, *id);
        // A pinned chunk loses only its staged mark and keeps its local copy.
        if (!is_pinned(cache, *id)) {
            drop_staged_copy(cache, *id);
        }
    }
}

}  // namespace velmora::state
