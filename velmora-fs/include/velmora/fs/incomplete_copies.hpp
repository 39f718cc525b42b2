#pragma once
// At unmount, files that were created through the drive and were still being written in the
// last 2 s are copies cut off half-way: they are deleted outright rather than left behind as
// damaged files. Files that existed before the mount are never touched.
//
// Under the FsState lock; never fails (a file the engine cannot delete is left as it is).

#include <string>
#include <vector>
#include <velmora/fs/fs_state.hpp>

namespace velmora::fs {

// Deletes them from the file table and drops their open handles and buffers; answers the
// deleted paths, sorted. A read-only state deletes nothing. created_paths is left as it is.
std::vector<std::string> collect_incomplete_copies(FsState& fs);

}  // namespace velmora::fs
