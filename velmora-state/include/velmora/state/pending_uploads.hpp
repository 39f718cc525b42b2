#pragma once
// Bookkeeping of the uploads that place a disk's chunks. An unplaced chunk is taken by an
// upload pass (then it is in flight, so an overlapping pass does not take it too), and either
// recorded with its placement or released for a later pass. A recorded chunk's placement goes
// into the next journal delta, and its staging marker in the chunk cache ends after the next
// successful store (disk commit) or, for markers a crash left behind, when the disk is loaded
// again (reconcile_staging).
//
// All operations run under the open disk's lock; none fails (cache marker failures are
// ignored).

#include <cstdint>
#include <span>
#include <utility>
#include <vector>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/placement_entry.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

// At most `limit` unplaced chunks not in flight, in unplaced order, now marked in flight.
// Empty without a chunk cache, since only the cache holds the ciphertexts to upload.
[[nodiscard]] std::vector<Hash> take_pending_uploads(OpenDisk& disk, std::uint64_t limit);

using PlacedChunk = std::pair<Hash, storage::PlacementEntry>;

// Records each chunk's placement (replacing an older one), ends its flight and queues it for
// the next journal delta and for unstaging; an earlier upload failure of the disk is over.
void record_upload_placements(OpenDisk& disk, std::vector<PlacedChunk> placed);

// Ends the flight of chunks a pass could not place, so a later pass takes them again.
void release_inflight_chunks(OpenDisk& disk, std::span<const Hash> chunks);

struct PendingStatus {
    std::uint64_t files = 0;   // files with at least one unplaced chunk
    std::uint64_t chunks = 0;  // unplaced chunks, each once
    bool has_local_state = false;

    bool operator==(const PendingStatus&) const = default;
};

[[nodiscard]] PendingStatus list_pending_files(const OpenDisk& disk);

// Ends the staging of every marker in the cache that names a placed chunk: the marker goes,
// and the cached copy too unless the chunk is pinned. Other markers stay.
void reconcile_staging(const OpenDisk& disk);

}  // namespace velmora::state
