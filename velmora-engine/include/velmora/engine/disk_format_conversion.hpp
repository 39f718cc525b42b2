#pragma once
// Raising a disk of an older container format (1 or 2) to the current one, 3: its whole state
// is sealed in the new format and stored, as a full state that starts a new journal
// generation. Runs under the disk's lock inside the calling task.

#include <expected>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

// A disk already in format 3 is left as it is. A storage error is returned as Storage and
// leaves the disk in its format, with its next commit a full state.
[[nodiscard]] Task<std::expected<void, state::CoreError>> fs_convert_disk_format(
    state::OpenDisk& disk);

}  // namespace velmora::engine
