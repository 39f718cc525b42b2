#pragma once
// Which mounted disk holds a path the shell hands over.
//
// locate_mounted_file looks, under the mounts lock, through the disks' own entries with a live
// drive (a disk closing in the background has none; read-only views are never the disk) in the
// table's order, and answers the first whose mount point holds the Windows path (letters
// compared without case, trailing backslashes of the mount point ignored), with the entry's
// space and disk name and the "/"-path inside the disk; none when no live drive holds it.
//
// windows_drive_path turns a Linux path inside a drive folder of the mount root ("<root>/X/a/b")
// into the drive's Windows path ("X:\a\b", the folder itself "X:\"); any other text is answered
// as it stands.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>

namespace velmora::app {

struct MountedFile {
    std::string space;
    std::string name;
    std::string path;  // inside the disk, "/" separators

    bool operator==(const MountedFile&) const = default;
};

[[nodiscard]] std::optional<MountedFile> locate_mounted_file(AppState& state,
                                                             std::string_view windows_path);

[[nodiscard]] std::string windows_drive_path(const std::filesystem::path& mount_root,
                                             std::string_view path);

}  // namespace velmora::app
