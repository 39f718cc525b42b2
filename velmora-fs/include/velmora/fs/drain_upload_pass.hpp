#pragma once
// drain_upload_pass: one pass of the mounted disk's background drain over a batch of chunks
// waiting in the chunk cache. Their fragments are uploaded concurrently (at most
// state::kChunksInFlight at a time; engine::drain_upload_loop), and the placements of the chunks
// stored are handed to `on_batch` in groups of `batch_size` while the pass still runs, so the
// caller records them in the disk state under its own lock and the state sees a long pass
// progressively. The last group, smaller, follows at the end.
//
// The pass itself takes no lock, changes no disk state and never fails as a whole: how it
// ended is told by the DrainOutcome. An Offline upload is flagged and the pass goes on; an
// authorisation-revoked or expired-login upload is flagged and ends the pass at once, the
// uploads still running abandoned (their results never seen) and no further item taken; any
// other failure is counted. A chunk that failed, was abandoned or never started simply gets no
// placement: the caller releases the batch so a later pass takes it again. Nothing is retried.
//
// Items are taken in list order while `stop` stays false; the first item that finds it set
// ends the taking, and uploads already running go on to their end. `on_batch` runs on the
// pass's task between polls of the uploads, never with an empty list; it may take the
// file-system lock, which the caller of the pass must therefore not hold.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <velmora/engine/chunk_upload_streams.hpp>
#include <velmora/engine/upload_context.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/storage/storage_error.hpp>
#include <velmora/types/task.hpp>

namespace velmora::fs {

struct DrainOutcome {
    // The last failure counted in `failed`, and its display text.
    std::optional<storage::StorageError> last_failure;
    std::optional<std::string> last_error;
    // The last offline failure of a storage of the user's own (StorageRefusal::Unreachable).
    std::optional<storage::StorageError> unreachable;
    std::uint64_t peak_in_flight = 0;  // the most uploads running at once
    std::uint32_t failed = 0;          // failures other than the three flagged below
    bool saw_offline = false;
    bool saw_auth_revoked = false;
    bool saw_session_expired = false;

    bool operator==(const DrainOutcome&) const = default;
};

using DrainBatchSink = std::function<void(std::vector<state::PlacedChunk>)>;

// `context` and `stop` are borrowed until the pass ends; `batch_size` of 0 counts as 1.
[[nodiscard]] Task<DrainOutcome> drain_upload_pass(std::vector<engine::PendingUpload> items,
                                                   const engine::UploadContext& context,
                                                   const std::atomic<bool>& stop,
                                                   DrainBatchSink on_batch, std::size_t batch_size);

}  // namespace velmora::fs
