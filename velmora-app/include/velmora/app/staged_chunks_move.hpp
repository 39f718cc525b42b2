#pragma once
// The chunks a data space's disks staged under an earlier staging root, moved into the present
// one: each disk's folder is renamed across when the new root has none, else merged file by
// file (a chunk file is named by its content, so one already there is the same chunk and the
// old copy goes). Across file systems a file is copied, flushed and put in place whole, and only
// then removed. What cannot be moved stays where it was, so nothing is lost, a crash included;
// emptied folders of the old root are removed.
//
// Runs before the space is opened; never fails.

#include <filesystem>

namespace velmora::app {

void move_staged_chunks(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velmora::app
