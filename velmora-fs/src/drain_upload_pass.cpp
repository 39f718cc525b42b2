/*
 * Uploads a list of pending chunks and sorts the results: placements go to the caller's sink in
 * groups, errors into the outcome. The engine's loop calls back once per result, and the
 * callback's answer tells it whether to go on. This code never touches an FsState; recording the
 * placements is left to the sink.
 */
#include <algorithm>
#include <memory>
#include <utility>
#include <velmora/fs/drain_upload_pass.hpp>
#include <velmora/state/chunk_stream_limit.hpp>

namespace velmora::fs {

namespace {

using storage::StorageErrorKind;

// Notes one upload's result; answers whether the pass goes on.
bool note_result(DrainOutcome& outcome, std::vector<state::PlacedChunk>& buffered,
                 engine::DrainUploadResult result) {
    if (result.placement) {
        buffered.emplace_back(result.id, std::move(*result.placement));
        return true;
    }
    const storage::StorageError& error = result.placement.error();
    // Offline and ordinary failures let the pass go on with the other chunks; a revoked
    // authorisation or an expired session ends it. Offline results are not counted in `failed`.
    switch (error.kind) {
        case StorageErrorKind::Offline:
            outcome.saw_offline = true;
            if (error.refusal == storage::StorageRefusal::Unreachable) outcome.unreachable = error;
            return true;
        case StorageErrorKind::AuthRevoked:
            outcome.saw_auth_revoked = true;
            return false;
        case StorageErrorKind::SessionExpired:
            outcome.saw_session_expired = true;
            return false;
        default:
            ++outcome.failed;
            outcome.last_failure = error;
            outcome.last_error = error.message();
            return true;
    }
}

}  // namespace

Task<DrainOutcome> drain_upload_pass(std::vector<engine::PendingUpload> items,
                                     const engine::UploadContext& context,
                                     const std::atomic<bool>& stop, DrainBatchSink on_batch,
                                     std::size_t batch_size) {
    // A batch size of 0 acts as 1, so each placement is handed over at once.
    const std::size_t group = std::max<std::size_t>(batch_size, 1);
    const auto counters = std::make_shared<engine::UploadCounters>();
    DrainOutcome outcome;
    std::vector<state::PlacedChunk> buffered;
    co_await engine::drain_upload_loop(
        std::move(items), context, stop, counters, state::kChunksInFlight,
        [&](engine::DrainUploadResult result) {
            const bool go_on = note_result(outcome, buffered, std::move(result));
            // The exchange leaves an empty buffer for the next group: with a size of 3, seven
            // placements arrive as 3, 3 and 1.
            if (go_on && buffered.size() >= group) on_batch(std::exchange(buffered, {}));
            return go_on;
        });
    // Hands over the incomplete last group, also when an error ended the pass, so chunks already
    // placed are not lost to the caller.
    if (!buffered.empty()) on_batch(std::move(buffered));
    outcome.peak_in_flight = counters->peak.load();
    co_return outcome;
}

}  // namespace velmora::fs
