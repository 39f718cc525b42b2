#pragma once
// The file time the drive shows for each path (FsState::path_times): stamped by every change
// made through the drive, so that it grows by at least one unit with each change even within
// one clock tick, and set by the drive's set-basic-information callback. The drive moves a
// folder's time with every change of its entries: a name made, removed, or renamed into or out
// of it.
//
// Under the FsState lock; neither fails.

#include <cstdint>
#include <string_view>
#include <velmora/fs/fs_state.hpp>

namespace velmora::fs {

// Stores now as a file time under the path, or one above the time stored there when that is
// not below now; answers the stored time.
std::uint64_t next_file_time(FsState& fs, std::string_view path);

// next_file_time of the folder holding the path ("/" for a name at the root).
void stamp_parent_folder(FsState& fs, std::string_view path);

// Stores the time; 0 (leave the time unchanged) and a read-only state change nothing.
void set_path_time(FsState& fs, std::string_view path, std::uint64_t time);

}  // namespace velmora::fs
