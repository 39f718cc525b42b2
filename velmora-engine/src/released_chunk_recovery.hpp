#pragma once
// The chunks of this device's own files that a newer stored state no longer places: another
// device released them and deleted their fragments, while this device still took them for
// stored (a rewrite found them placed, a restore brought back what named them). Each is got
// back from this device's chunk cache: uploaded again and placed in `newer`, or staged there
// for the drain when the upload fails. A chunk the cache does not hold as the file names it
// fails the follow with a text naming the file, before anything is uploaded or changed.
//
// Runs under the disk's lock, inside the follow (stored_state_follow.hpp).

#include <expected>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<std::expected<void, state::CoreError>> recover_released_chunks(
    state::OpenDisk& disk, const state::FilePathMap& own_files, state::OpenDisk& newer);

}  // namespace velmora::engine
