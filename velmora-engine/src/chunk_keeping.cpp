/*
 * Turns the outcome of keeping a chunk into state of the open disk. Successful uploads go through
 * record_uploads, which places the chunks and clears the upload failure. After a failed one, a
 * caller asks cache_for_failed_uploads for a cache, stages the chunks there and then calls
 * note_kept_after_failure, or calls note_upload_failure alone when there is no cache.
 */
#include "chunk_keeping.hpp"

#include <algorithm>
#include <velmora/engine/went_offline.hpp>

#include "chunk_key_wipe.hpp"

namespace velmora::engine {

// The pointer is made from a non-const chunk, so the deleter can wipe the key although the owners
// see a const one; this happens when the last owner lets go.
std::shared_ptr<const storage::SealedChunk> shared_sealed(storage::SealedChunk sealed) {
    return {new storage::SealedChunk(std::move(sealed)), [](storage::SealedChunk* chunk) {
                state::wipe(chunk->key);
                delete chunk;
            }};
}

bool predecessor_pinned(const state::OpenDisk& disk, std::string_view path) {
    if (!disk.chunk_cache) return false;
    const auto node = disk.fat.resolve_path_node(path);
    // all_of is true for an empty range, so a file without chunks has to be ruled out first.
    if (!node || (*node)->chunks.empty()) return false;
    return std::ranges::all_of((*node)->chunks, [&](const storage::ChunkRef& chunk) {
        return state::is_pinned(*disk.chunk_cache, chunk.id);
    });
}

bool is_offline(const state::CoreError& error) {
    const auto* storage_error = error.payload_if<storage::StorageError>();
    return storage_error && storage_error->kind == storage::StorageErrorKind::Offline;
}

std::shared_ptr<const state::ChunkCache> cache_for_failed_uploads(state::OpenDisk& disk) {
    if (disk.chunk_cache || !disk.spare_chunk_cache) return disk.chunk_cache;
    auto cache =
        state::open_chunk_cache(disk.spare_chunk_cache->dir, disk.spare_chunk_cache->budget);
    // A spare that cannot be opened leaves the disk as it was, so a later failure tries again.
    if (!cache) return nullptr;
    disk.chunk_cache = std::make_shared<const state::ChunkCache>(std::move(*cache));
    // With this off, later writes still try the storages first unless the disk is offline.
    disk.stage_through_cache = false;
    return disk.chunk_cache;
}

std::optional<state::ChunkCache> holding_cache(const state::OpenDisk& disk) {
    if (disk.chunk_cache) return *disk.chunk_cache;
    return disk.spare_chunk_cache;
}

void note_upload_failure(state::OpenDisk& disk, const state::CoreError& failure) {
    const auto* storage_error = failure.payload_if<storage::StorageError>();
    // The account service's store away is the offline queue's ordinary case; a storage of the
    // user's own that does not answer is told as its failure.
    const bool own_storage_silent =
        storage_error && storage_error->refusal == storage::StorageRefusal::Unreachable;
    // An offline failure that returns here leaves an earlier upload failure standing.
    if (is_offline(failure) && !own_storage_silent) return;
    disk.upload_failure =
        storage_error ? *storage_error : storage::StorageError::backend(failure.message());
}

void note_kept_after_failure(state::OpenDisk& disk, const state::CoreError& failure) {
    note_upload_failure(disk, failure);
    // The two records do not exclude each other: an Offline error whose refusal is Unreachable is
    // kept as the upload failure above and also marks the disk offline here.
    if (!is_offline(failure)) return;
    disk.offline = true;
    note_went_offline();
}

state::CoreError not_kept_in_cache(const std::error_code& reason) {
    return state::CoreError::other("chunk non conservato nella cache locale: " + reason.message());
}

Task<std::expected<void, state::CoreError>> stage_chunk(
    std::shared_ptr<const state::ChunkCache> cache, NewChunk chunk, bool pinned) {
    if (auto staged = state::cache_put_staged(*cache, chunk.id, *chunk.sealed); !staged) {
        co_return std::unexpected(not_kept_in_cache(staged.error()));
    }
    // The pin follows the staged copy, so a failed put leaves no pin behind.
    if (pinned) state::mark_pinned(*cache, chunk.id);
    co_return std::expected<void, state::CoreError>{};
}

void record_uploads(state::OpenDisk& disk, std::vector<state::PlacedChunk> placed, bool pinned) {
    // An empty list, as when a write's chunks were all placed already, proves nothing about the
    // storages, so the earlier failure stays.
    if (!placed.empty()) disk.upload_failure.reset();
    for (auto& [id, entry] : placed) {
        if (pinned && disk.chunk_cache) (void)state::pin_if_held(*disk.chunk_cache, id);
        state::place_chunk_here(disk, id, std::move(entry));
    }
}

}  // namespace velmora::engine
