/*
 * Uploads the contents of several files together, one chunk for each content added. The steps run
 * in order: add, seal, plan_uploads, upload, finish_uploads, then record_node for each file. seal
 * and upload take no open disk and work on what the batch copied from it, while the steps between
 * and after them read and change the disk.
 */
#include <unordered_set>
#include <velmora/engine/content_batch.hpp>

#include "borrowed_chunk_holds.hpp"
#include "chunk_keeping.hpp"

namespace velmora::engine {

bool batch_may_stage(const state::OpenDisk& disk, std::string_view path) {
    const bool stages_through_cache =
        disk.chunk_cache && (disk.offline || disk.stage_through_cache);
    // With nowhere to keep what the storages refuse, a close waits for its upload again, so
    // that its program hears of the failure.
    const bool refused_with_no_cache =
        disk.upload_failure && !disk.chunk_cache && !disk.spare_chunk_cache;
    // A pinned file is left out because finish_uploads records its chunks without pinning them.
    return !stages_through_cache && !refused_with_no_cache && !predecessor_pinned(disk, path);
}

ContentBatch::ContentBatch(const state::OpenDisk& disk)
    : key_(disk.root_key), masked_(disk.chunk_keys_masked) {}

void ContentBatch::add(std::span<const std::uint8_t> content) {
    // The offset is the buffer's size before the append: contents of 10 and 4 bytes give cuts at 0
    // and 10. The order of the calls fixes the index that record_node takes.
    cuts_.push_back({.offset = bytes_.size(), .length = content.size()});
    bytes_.insert(bytes_.end(), content.begin(), content.end());
}

Task<void> ContentBatch::seal() {
    pieces_ = co_await seal_content_chunks(cuts_, bytes_, key_);
}

void ContentBatch::plan_uploads(state::OpenDisk& disk) {
    std::unordered_set<Hash> taken;
    for (const SealedPiece& piece : pieces_) hold_borrowed_chunk(disk, *piece.chunk);
    // `taken` lets equal contents within the batch share one upload.
    uploads_ = new_chunks_of(pieces_, disk.placement.entries(), taken);
    for (const NewChunk& chunk : uploads_) {
        // Only ids this batch inserted are remembered, so finish_uploads does not clear a mark
        // that another upload set.
        if (disk.uploads_in_flight.insert(chunk.id).second) in_flight_.push_back(chunk.id);
    }
    target_ = clone_upload_context(disk);
}

Task<void> ContentBatch::upload() {
    // The chunks are copied, since finish_uploads stages them if the upload fails; the target is
    // moved out, so each upload needs a plan of its own.
    uploaded_ = co_await upload_new_chunks(uploads_, std::move(*target_));
}

std::expected<void, state::CoreError> ContentBatch::finish_uploads(state::OpenDisk& disk) {
    // The marks end whether the upload succeeded or failed.
    for (const Hash& id : in_flight_) disk.uploads_in_flight.erase(id);
    in_flight_.clear();
    if (*uploaded_) {
        record_uploads(disk, std::move(**uploaded_), false);
        return {};
    }
    const state::CoreError failure = state::CoreError::from_storage(uploaded_->error());
    const std::shared_ptr<const state::ChunkCache> cache = cache_for_failed_uploads(disk);
    if (!cache) {
        note_upload_failure(disk, failure);
        return std::unexpected(failure);
    }
    // A failed upload gives back no placements, so all of the batch's new chunks are staged, even
    // those that may have reached the storages.
    for (const NewChunk& chunk : uploads_) {
        if (!state::cache_put_staged(*cache, chunk.id, *chunk.sealed)) {
            return std::unexpected(failure);
        }
        staged_.insert(chunk.id);
    }
    note_kept_after_failure(disk, failure);
    return {};
}

std::expected<void, state::CoreError> ContentBatch::record_node(state::OpenDisk& disk,
                                                                std::size_t index,
                                                                std::string_view path,
                                                                bool completo) const {
    const SealedPiece& piece = pieces_[index];
    // Checked against the disk as it is now: a node is recorded only if its chunk is placed or was
    // staged by this batch, so that the file does not point at content kept nowhere.
    if (!disk.placement.contains(piece.chunk->id) && !staged_.contains(piece.chunk->id)) {
        return std::unexpected(state::CoreError(state::CoreError::Kind::ChunkMissing));
    }
    state::FileNode node{.chunks = chunk_refs_of(std::span(&piece, 1), key_->view(), masked_),
                         .size = piece.length,
                         .completo = completo};
    const auto recorded = disk.fat.fat_update_node(path, std::move(node));
    if (!recorded) return std::unexpected(state::CoreError::from_fat(recorded.error()));
    return {};
}

}  // namespace velmora::engine
