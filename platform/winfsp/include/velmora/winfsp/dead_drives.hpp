#pragma once
// The dead drives a killed run leaves under a mount root (mount_root.hpp): FUSE mounts of this
// user's own on a drive letter's folder whose serving process is gone, so that the folder answers
// ENOTCONN. While one sits there its letter counts as taken (drive_probe.hpp).
//
// clear_dead_drives detaches each of them (lazily), which frees its letter. A live mount, a
// mount of another user or of another kind than FUSE, and a plain folder are left as they are.
// Meant for the start of a run, before it mounts drives of its own. Failures (a root that does
// not exist, a detach the system refuses) leave that folder as it was; nothing is reported.

#include <filesystem>

namespace velmora::winfsp {

void clear_dead_drives(const std::filesystem::path& root);

}  // namespace velmora::winfsp
