#pragma once
// Converting a mounted disk whose state was stored in an older format (1 or 2) to the current
// one: the engine's conversion (engine::fs_convert_disk_format) run on the OpenDisk the FsState
// holds. The whole state is sealed in the current format and stored; the disk reports the new
// format only once the store has taken it, so a failed conversion is never taken for done and
// a later call tries again. A disk already in the current format is left as it is.
//
// Under the FsState lock for the whole call, the store included. A failure is Core with the
// engine's error (Storage for the store's).

#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/types/task.hpp>

namespace velmora::fs {

[[nodiscard]] Task<FsResult<void>> fs_convert_disk_format(FsState& fs);

}  // namespace velmora::fs
