#pragma once
// The disk's state in its local state folder (local_state_dir.hpp): saved there while the
// storages cannot take it, and laid over a freshly loaded disk when the engine opens it again.
// Both run under the open disk's lock and touch nothing outside the folder.

#include <expected>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>

namespace velmora::engine {

// Writes the sealed full state as "state". With `nothing_pending` (the storages hold all the
// disk holds), no unplaced chunk and no local state loaded, the local state is cleared instead.
// Without a local folder nothing is written. A failed write is Other with the system's text.
[[nodiscard]] std::expected<void, state::CoreError> save_state_locally(state::OpenDisk& disk,
                                                                       bool nothing_pending);

// When the local folder holds "state", replaces the disk's persistent maps with it, rebuilds
// the change baseline, sets local_state_loaded and makes the next commit a full state (the
// storages lack what the file holds). The journal counter and working sets stay. An unreadable
// file counts as none; one that does not open or decode is the error, the disk unchanged.
[[nodiscard]] std::expected<void, state::CoreError> load_disk_state(state::OpenDisk& disk);

}  // namespace velmora::engine
