#pragma once
// The steps of keeping a written chunk that both staging paths share (content_staging.hpp,
// content_stream.hpp): the sealed chunk shared so that its key is wiped with it, the staging of
// one chunk in the chunk cache, the test for an upload that found the storages unreachable, and
// the recording of uploaded chunks. stage_chunk may run on any thread; the others need the disk.

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>
#include <velmora/engine/chunk_upload_streams.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] std::shared_ptr<const storage::SealedChunk> shared_sealed(
    storage::SealedChunk sealed);

// Whether every chunk of the file's present node is pinned (a file pinned offline stays so).
[[nodiscard]] bool predecessor_pinned(const state::OpenDisk& disk, std::string_view path);

[[nodiscard]] bool is_offline(const state::CoreError& error);

// The cache that takes chunks whose upload failed: the disk's chunk cache, else its spare one,
// made now and attached (the disk goes on uploading at once); null when it has neither.
[[nodiscard]] std::shared_ptr<const state::ChunkCache> cache_for_failed_uploads(
    state::OpenDisk& disk);

// Where the disk holds copies of chunks: its chunk cache, else its spare one, which is attached
// only once a chunk waits there for the drain; none when it has neither.
[[nodiscard]] std::optional<state::ChunkCache> holding_cache(const state::OpenDisk& disk);

// An upload of written content that failed for a reason other than the storages being
// unreachable: kept as the disk's upload failure.
void note_upload_failure(state::OpenDisk& disk, const state::CoreError& failure);

// A failed upload whose chunks now wait in the chunk cache: an offline one marks the disk and
// the process offline, any other is noted as above.
void note_kept_after_failure(state::OpenDisk& disk, const state::CoreError& failure);

// A chunk that the chunk cache could not take, for the system's reason.
[[nodiscard]] state::CoreError not_kept_in_cache(const std::error_code& reason);

// Owns its share of the bytes: a dropped task may outlive the write.
[[nodiscard]] Task<std::expected<void, state::CoreError>> stage_chunk(
    std::shared_ptr<const state::ChunkCache> cache, NewChunk chunk, bool pinned);

// Records the placements for the next journal delta, pinning each chunk when `pinned` and the
// chunk cache holds it; an earlier upload failure is over.
void record_uploads(state::OpenDisk& disk, std::vector<state::PlacedChunk> placed, bool pinned);

}  // namespace velmora::engine
