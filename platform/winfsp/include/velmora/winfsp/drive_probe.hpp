#pragma once
// Whether a drive letter is taken on this system, asked of its folder under a mount root
// (mount_root.hpp), before a drive is offered or chosen there. The folder is taken when a mount
// sits on it (a drive of this process or any other file system), when it cannot be examined
// (no permission, a dead FUSE mount left by a killed process: any answer but "does not exist"),
// or when it is anything but a folder, a symbolic link included, since the host could not mount
// there. A missing folder, or a plain folder left behind, is free. A text that is not a drive
// letter is taken: no drive can appear there.
//
// It only looks: a dead mount stays as it is (a run clears those of its user away when it starts,
// dead_drives.hpp, and the host one of its own kind when it mounts there). Any thread; the
// answer can change as soon as it is given.

#include <filesystem>
#include <string_view>

namespace velmora::winfsp {

[[nodiscard]] bool drive_taken(const std::filesystem::path& root, std::u16string_view mount_point);

}  // namespace velmora::winfsp
