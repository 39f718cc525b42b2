#pragma once
// Staging written content: the write path of a file. The whole new content is cut into
// content-defined pieces (the disk's chunker parameters), each sealed as one chunk under the
// disk's key, and recorded as the file's node {chunks, size, completo}; the previous node
// stays in the node map until collection. Only the chunks the disk holds nowhere yet (no
// placement, not already met earlier in the same content) are kept:
// - staged in the chunk cache (staging marker first, then the sealed bytes, flushed) when the
//   disk has a chunk cache and is offline or writes back; the drain uploads them later;
// - otherwise uploaded at once (upload_new_chunks, to the pending move's back ends while there
//   is one) and their placements recorded for the next journal delta. An upload that fails,
//   whatever the reason, stages instead when the disk has a chunk cache or a spare one (made
//   then): one that found the storages unreachable (Offline) marks the disk and the process
//   offline, any other is kept as the disk's upload failure for the drain to retry.
// When the previous content had every chunk pinned, the new chunks are pinned too (staged and
// pinned, or cached and pinned after their upload).
//
// A node is recorded only once all its new chunks are kept somewhere. Staging that fails (the
// marker or the bytes cannot be written) falls back to uploading the chunks at once; when that
// fails too, the write fails with the upload's error. The pieces are sealed again for the
// fallback (sealing is deterministic), so the write holds only a bounded window of sealed
// pieces at any time, not a second copy of the content.
//
// Failures (CoreError); the file keeps its previous node:
// - an upload failure without a chunk cache to stage in, or whose staging fails too: Storage with
//   that error (Other with the cache's error after an Offline one); uploads that had succeeded
//   stay on the storages, referenced by nothing;
// - recording the node fails: Fat (AlreadyExists for a folder at the path, InvalidPath, a walk
//   error for a missing parent); the chunks already kept stay where they are.
//
// stage_file_content holds the disk for its whole run (the caller's exclusive use, e.g. the
// file-system lock) and borrows the content until it completes. Sealing and uploads run as
// concurrent tasks of the calling task's executor, at most kChunksInFlight of each at a time.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/engine/chunk_upload_streams.hpp>
#include <velmora/engine/content_stream.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_state.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/chunker.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<std::expected<void, state::CoreError>> stage_file_content(
    state::OpenDisk& disk, std::string_view path, std::span<const std::uint8_t> content,
    bool completo);

// The node of a file just created, recorded at once: no chunks, size 0, not complete. Its writer
// marks it complete when done with it (state::finish_file_node), so that a crash in between
// leaves it among the copies cut short rather than an empty file taken for finished. Failures as
// for recording above.
[[nodiscard]] std::expected<void, state::CoreError> stage_empty_file(state::OpenDisk& disk,
                                                                     std::string_view path);

// Records the node of a file written through `stream` (content_stream.hpp): everything the
// stream has in flight kept first (settle), then `ending`, the content after the stream's
// pieces, cut and kept as above; the node lists the stream's pieces, then the ending's, its
// size their sum. The stream goes on: the ending is not part of it. Failures as above, or the
// stream's first failed keeping; the file keeps its previous node.
[[nodiscard]] Task<std::expected<void, state::CoreError>> stage_streamed_content(
    state::OpenDisk& disk, std::string_view path, ContentStream& stream,
    std::span<const std::uint8_t> ending, bool completo);

// One piece of content as sealed; the chunk (and its key) is wiped when its last share goes.
struct SealedPiece {
    std::uint64_t length = 0;  // plaintext bytes
    std::shared_ptr<const storage::SealedChunk> chunk;
};

// The pieces in cut order, sealed under `key` as concurrent tasks; each task seals its own copy
// of its piece. Cannot fail.
[[nodiscard]] Task<std::vector<SealedPiece>> seal_content_chunks(
    std::span<const storage::CutPoint> cuts, std::span<const std::uint8_t> content,
    std::shared_ptr<const crypto::LockedKey> key);

// One reference per piece, in order; keys masked when `masked` is set.
[[nodiscard]] std::vector<storage::ChunkRef> chunk_refs_of(std::span<const SealedPiece> pieces,
                                                           crypto::KeyView key, bool masked);

// The pieces whose chunk neither has a placement nor is in `taken`, which each one joins.
[[nodiscard]] std::vector<NewChunk> new_chunks_of(std::span<const SealedPiece> pieces,
                                                  const state::PlacementMap& placement,
                                                  std::unordered_set<Hash>& taken);

}  // namespace velmora::engine
