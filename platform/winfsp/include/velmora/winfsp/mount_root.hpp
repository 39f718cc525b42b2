#pragma once
// Where the drives appear on Linux: the drive letter "X:" is the folder "X" inside the mount
// root. The root is the environment's VELMORA_MOUNT_ROOT when it holds an absolute path, else
// the folder "velmora-drives" in $XDG_RUNTIME_DIR (when that is an absolute path), else the
// folder "drives" in the data folder the caller passes.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::winfsp {

[[nodiscard]] std::filesystem::path mount_root(const std::filesystem::path& data_folder);

// The folder of a drive letter "X:" (either case; the folder's name is the upper-case letter);
// absent for any other mount point text.
[[nodiscard]] std::optional<std::filesystem::path> drive_folder(const std::filesystem::path& root,
                                                                std::u16string_view mount_point);

}  // namespace velmora::winfsp
