#pragma once
// The chunks of this device's files that another device released and deleted the fragments of,
// while this device still took them for stored (a rewrite found them placed, a restore brought
// back what named them, a state stored before it saw the release). `released` names chunks
// that `target` (the placements the disk goes on with) no longer holds; every file of `table`
// that names one gets it back from this device's chunk cache, where the write that named it
// held its sealed copy (borrowed_chunk_holds.hpp): uploaded again and placed in `target`, or
// staged there for the drain when the upload fails.
//
// A chunk the cache does not hold as the file names it cannot come back: its files stay in the
// tree naming it unplaced (the disk check lists them as incomplete), so that the disk goes on
// saving everything else, and a diagnostic line names each in the user's words.
//
// Runs under the disk's lock, inside the follow (stored_state_follow.hpp).

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/file_table.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/placement_table.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<void> recover_released_chunks(state::OpenDisk& disk,
                                                 const state::FileTable& table,
                                                 const std::unordered_set<Hash>& released,
                                                 state::PlacementTable& target);

// The chunk cache's copy of the chunk when it opens as `chunk` names it; none otherwise, as a
// damaged copy must not stand for the only one.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> held_copy(const state::OpenDisk& disk,
                                                                 const storage::ChunkRef& chunk);

// "contenuto di "{path}" non più disponibile: …", the refusal of what another device released.
[[nodiscard]] state::CoreError released_content(const std::string& path);

}  // namespace velmora::engine
