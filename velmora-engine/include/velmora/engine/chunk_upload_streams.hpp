#pragma once
// Streams of chunk uploads, each upload spreading one sealed chunk's fragments over the
// target's back ends (put_chunk_fragments, fragment_transfer.hpp), run as concurrent tasks of
// the calling task's executor:
// - upload_new_chunks, the uploads of one write: at most kChunksInFlight at a time; all their
//   placements in completion order, or the first failure to complete, after which the uploads
//   still running are dropped and the placements gathered are discarded;
// - drain_upload_loop, the uploads of a drain pass over chunks waiting in the chunk cache:
//   every upload's outcome, success or failure, handed to the sink as it completes; items are
//   taken in list order while the stop flag stays clear, and the first item that finds it set
//   ends the taking (uploads already running go on to their end).
// Neither retries. Fragments stored by a dropped or failed upload stay on the storages,
// referenced by nothing, until the orphan scan.
//
// The units own their sealed bytes (shared or owned) and a copy of the target, so a dropped
// upload may outlive its stream.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include <velmora/engine/upload_context.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/storage/placement_entry.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/bounded_stream.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

// A chunk of a write that the disk holds nowhere yet.
struct NewChunk {
    Hash id;
    std::shared_ptr<const std::vector<std::uint8_t>> sealed;
};

[[nodiscard]] Task<storage::Result<std::vector<state::PlacedChunk>>> upload_new_chunks(
    std::vector<NewChunk> chunks, UploadContext target);

[[nodiscard]] Task<storage::Result<state::PlacedChunk>> upload_new_chunk(
    std::shared_ptr<const UploadContext> target, NewChunk chunk);

// A chunk waiting in the chunk cache, with its sealed bytes as read from there.
struct PendingUpload {
    Hash id;
    std::vector<std::uint8_t> sealed;
};

struct DrainUploadResult {
    Hash id;
    storage::Result<storage::PlacementEntry> placement;
};

// Shared by a pass's uploads: uploads started and not ended, and the most there have been.
// An upload dropped before its end is never subtracted.
struct UploadCounters {
    std::atomic<std::uint64_t> in_flight{0};
    std::atomic<std::uint64_t> peak{0};
};

// `stop` is read by the calling task only, before each item is taken.
[[nodiscard]] Task<void> drain_upload_loop(std::vector<PendingUpload> items,
                                           const UploadContext& target,
                                           const std::atomic<bool>& stop,
                                           std::shared_ptr<UploadCounters> counters,
                                           std::size_t limit, ResultSink<DrainUploadResult> sink);

}  // namespace velmora::engine
