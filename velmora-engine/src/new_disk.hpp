#pragma once
// What the two roads that create a disk share: a new id, and the records of the new disk
// stored so that no catalog entry ever names a disk whose records are missing.

#include <expected>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] DiskId new_disk_id();

// Notes the disk as unfinished (state/unfinished_disks.hpp), writes fresh key material as the
// disk's "dk" record in its record store and rekeys the disk with it, saves the initial state,
// then appends `entry` to the catalog under its lock unless a disk of that name, active or in
// the disk trash, is there by then (DiskExists), and forgets the note. Stops at the first
// failure: a note or "dk" that cannot be written leaves nothing behind; a creation that finds
// the name taken at the catalog removes the records it wrote and the note (a failed removal
// leaves both); a failed state save or catalog write, or a creation cut anywhere, leaves
// records that no catalog entry names with their note, for the next start to remove
// (unfinished_disk_removal.hpp). The disk must have no local state folder yet, so its state
// reaches the store or the creation fails.
[[nodiscard]] Task<std::expected<void, state::CoreError>> store_new_disk(const Space& space,
                                                                         state::OpenDisk& disk,
                                                                         state::DiskEntry entry);

}  // namespace velmora::engine
