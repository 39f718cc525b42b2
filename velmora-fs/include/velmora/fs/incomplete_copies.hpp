#pragma once
// The copies an unmount cuts off. When the unmount begins, the files created through the drive
// during this mount that a writable handle is still writing (it wrote in the last 2 s and was not
// cleaned up) are copies in progress. Their programs get the host's wait to finish and close; a
// copy whose handle is still open and never cleaned up when the host has stopped was cut off by
// the unmount itself: the file goes to the disk's trash, where it can be restored, rather than
// stay behind as a truncated file marked complete. Every other file is left as it is.
//
// Under the FsState lock; never fails (a file the engine cannot trash is left as it is).

#include <cstdint>
#include <string>
#include <vector>
#include <velmora/fs/fs_state.hpp>

namespace velmora::fs {

// The handles of the copies in progress, by id; none on a read-only state.
[[nodiscard]] std::vector<std::uint64_t> copies_in_progress(const FsState& fs);

// Trashes the files of those handles that are still open and never cleaned up, drops every
// handle and waiting content of each (their content detached, so nothing of it is staged);
// answers the trashed paths, sorted. created_paths is left as it is.
std::vector<std::string> trash_cut_off_copies(FsState& fs,
                                              const std::vector<std::uint64_t>& in_progress);

// The copies a crash cut off, for a mount to settle before its drive starts: no handle is open
// then, so a file whose content never completed and that has no earlier version was a new file
// the crashed run was still writing. Each goes to the disk's trash, as an unmount gives a copy
// it cuts off; an incomplete file with earlier versions (a rewrite) is left as it is. Answers
// the trashed paths, sorted; none on a read-only state.
std::vector<std::string> trash_copies_cut_by_a_crash(FsState& fs);

}  // namespace velmora::fs
