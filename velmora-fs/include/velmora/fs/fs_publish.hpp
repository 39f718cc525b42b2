#pragma once
// Publishing a mounted disk (a named snapshot, or a synchronisation with label and kind
// "sync"). While the disk is mounted its OpenDisk lives in the FsState, so the engine's
// publication (engine::prepare_publication: unplaced chunks placed, a snapshot record, a size
// point, the whole state sealed as a published checkpoint) runs here under the FsState lock,
// and the sealed write is handed back for the mount to store with the lock released.
//
// The mount's publish operation, in order:
// 1. check_publishable under the lock; its error ends the publication at once;
// 2. drain steps until one uploads nothing; then, while chunks are still without placement
//    (pending_upload_count), check_publishable again, wait 200 ms and drain again, for at most
//    30 s, after which it refuses with the copy-in-progress error;
// 3. fs_publish under the lock; its error ends the publication;
// 4. the write stored with the lock released (engine::store_sealed_record);
// 5. the answer recorded under the lock (state_commit, disk_services.hpp).
// Changes made while the lock is released are not in the stored write; they stay pending for
// the next state write.
//
// Errors are Core with the engine's error, shown "core: {}" around its text.

#include <cstdint>
#include <string>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/state/seal_outcome.hpp>
#include <velmora/types/task.hpp>

namespace velmora::fs {

// Whether a publication may start now: an offline disk gives the engine's offline refusal
// (Serialization "publish richiede una connessione"), which no waiting for the drain can lift;
// a file written through the drive within the last 2 s gives CopyInProgress. Read-only.
[[nodiscard]] FsResult<void> check_publishable(const FsState& fs);

// The engine's publication of the disk; `created_at` is the snapshot's time in Unix seconds.
// Its failures (offline, a chunk taken by a running drain pass or missing from the chunk
// cache, an upload failure, the seal) come back as Core; chunks placed before a failure keep
// their placements in memory. Nothing but the OpenDisk is read or changed.
[[nodiscard]] Task<FsResult<state::FullStateWrite>> fs_publish(FsState& fs, std::string label,
                                                               std::string kind,
                                                               std::uint64_t created_at);

}  // namespace velmora::fs
