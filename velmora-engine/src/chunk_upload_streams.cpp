/*
 * Runs chunk uploads as bounded streams of tasks that share one upload context. New content is
 * uploaded all or nothing: the first failure ends the stream and becomes the result. The drain
 * instead hands each outcome to the caller's sink under its chunk id, failures included, keeps
 * count of the uploads in flight and takes no further items once told to stop.
 */
#include <velmora/engine/chunk_upload_streams.hpp>
#include <velmora/state/chunk_stream_limit.hpp>
#include <velmora/storage/fragment_transfer.hpp>

namespace velmora::engine {

namespace {

using UploadOutcome = storage::Result<state::PlacedChunk>;

// Raises the peak without a lock. A failed exchange reloads `seen`, so a smaller value gives up:
// with a peak of 2 and uploads reporting 3 and 5, if 5 lands first, the 3 reads 5 and leaves the
// loop.
void raise_peak(UploadCounters& counters, std::uint64_t now) {
    std::uint64_t seen = counters.peak.load();
    while (now > seen && !counters.peak.compare_exchange_weak(seen, now)) {
    }
}

Task<DrainUploadResult> drain_upload(std::shared_ptr<const UploadContext> target,
                                     PendingUpload item, std::shared_ptr<UploadCounters> counters) {
    // fetch_add returns the count before this upload, hence the 1 added for the peak.
    raise_peak(*counters, counters->in_flight.fetch_add(1) + 1);
    auto placement = co_await storage::put_chunk_fragments(
        target->target, target->disk_id,
        std::make_shared<const std::vector<std::uint8_t>>(std::move(item.sealed)), item.id);
    counters->in_flight.fetch_sub(1);
    co_return DrainUploadResult{item.id, std::move(placement)};
}

}  // namespace

// The task owns the context and the chunk through shared pointers, so it depends on nothing in its
// caller's frame.
Task<storage::Result<state::PlacedChunk>> upload_new_chunk(
    std::shared_ptr<const UploadContext> target, NewChunk chunk) {
    auto placement = co_await storage::put_chunk_fragments(target->target, target->disk_id,
                                                           chunk.sealed, chunk.id);
    if (!placement) co_return std::unexpected(std::move(placement.error()));
    co_return state::PlacedChunk{chunk.id, std::move(*placement)};
}

Task<storage::Result<std::vector<state::PlacedChunk>>> upload_new_chunks(
    std::vector<NewChunk> chunks, UploadContext target) {
    const auto shared_target = std::make_shared<const UploadContext>(std::move(target));
    // Filled in the order the uploads end, not that of `chunks`; the id in each entry tells which
    // chunk it belongs to.
    std::vector<state::PlacedChunk> placed;
    placed.reserve(chunks.size());
    std::optional<storage::StorageError> failure;
    std::size_t next = 0;
    co_await stream_as_completed<UploadOutcome>(
        [&]() -> std::optional<Task<UploadOutcome>> {
            if (next == chunks.size()) return std::nullopt;
            return upload_new_chunk(shared_target, std::move(chunks[next++]));
        },
        state::kChunksInFlight,
        [&](UploadOutcome outcome) {
            if (!outcome) {
                // Placements gathered before the failure are not returned, so the caller must
                // treat every chunk of the call as not uploaded.
                failure = std::move(outcome.error());
                return false;
            }
            placed.push_back(std::move(*outcome));
            return true;
        });
    if (failure) co_return std::unexpected(std::move(*failure));
    co_return placed;
}

Task<void> drain_upload_loop(std::vector<PendingUpload> items, const UploadContext& target,
                             const std::atomic<bool>& stop,
                             std::shared_ptr<UploadCounters> counters, std::size_t limit,
                             ResultSink<DrainUploadResult> sink) {
    // The context is copied for the tasks to share, while `stop` stays a reference and must
    // outlive the loop.
    const auto shared_target = std::make_shared<const UploadContext>(target);
    std::size_t next = 0;
    bool stopped = false;
    co_await stream_as_completed<DrainUploadResult>(
        [&]() -> std::optional<Task<DrainUploadResult>> {
            if (stopped || next == items.size()) return std::nullopt;
            if (stop.load()) {
                // Remembered, so that lowering the flag later does not start the uploads again.
                stopped = true;
                items[next++].sealed = {};
                return std::nullopt;
            }
            return drain_upload(shared_target, std::move(items[next++]), counters);
        },
        limit, std::move(sink));
}

}  // namespace velmora::engine
