#pragma once
// Keeping a full-state save from overwriting a newer state that another device of the disk
// stored meanwhile. Every path that seals a full state for the record store calls
// follow_newer_stored_state first, with the disk's lock held. It asks the record store
// (disk_loader.hpp) whether it holds more than the disk follows; when it does, the disk takes
// that state and its journal, and this device's own changes are laid over it again, so the
// next full state keeps both devices' work.
//
// Own changes are the files whose path or content differ between the tree of the full state
// this device last loaded or stored (OpenDisk::stored_tree) and the live tree; journal entries
// it wrote since are counted in, as another device's full state may have passed over them.
// Each is written at its path, creating missing folders, and a file this device removed or
// moved away is unlinked where the other device left it unchanged. Where both devices changed
// one file, this device's content wins. Of the disk's placement entries only those this device
// made since its stored state (OpenDisk::placed_since_stored) are laid over the newer state's,
// and the placements the disk's release record names (state/release_record.hpp) leave the
// result: one the newer state lacks otherwise was released by another device, its chunk now
// counts as not stored, and a file naming it gets it back from the chunk cache where this
// device holds a copy; one it cannot get back stays named unplaced and is reported
// (released_chunk_recovery.hpp), and the save goes on. With no newer state, the record's
// placements leave the disk's own the same way: a state stored between another device's follow
// and its store must not keep what a release took away.
// The trash and the restore points are merged the same way against the lists of that stored
// state (OpenDisk::stored_lists): an entry or restore point this device added is added to the
// newer state's lists with its content (a trash entry under a new id, a restore point under a
// new number when the other device used its own), one it removed is removed there too, and
// the other device's additions and removals stay. Everything else (versions, size history,
// empty folders) is the newer state's.
//
// Costs one read of the stored full state (and one round of journal reads, journal_moved_on of
// disk_loader.hpp, when it is of the same generation) and one of the release record; an unreachable
// store or an unreadable state or record leaves the disk as it is, and the save goes on as it would
// have. Fails, leaving the disk as it was, with the loader's error or with Fat when an own file or
// trash entry cannot be written back (a file of the other device stands where this one needs a
// folder); nothing should be stored then. Content another device released never fails it.

#include <expected>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<std::expected<void, state::CoreError>> follow_newer_stored_state(
    state::OpenDisk& disk);

// follow_newer_stored_state when a commit in `mode` seals the whole state. A commit that would
// write a journal entry first asks journal_moved_on of its newest own entry and the place past
// it (two reads, side by side): when another device journaled over the same state, the commit
// becomes a whole state and follows; otherwise nothing is done.
[[nodiscard]] Task<std::expected<void, state::CoreError>> follow_before_commit(
    state::OpenDisk& disk, CommitMode mode);

}  // namespace velmora::engine
