#pragma once
// Local folders as the commands look at and tidy them.
//
// is_space_dir: whether a folder holds a data space: an entry "account" (file or folder), an
// entry "catalog", or a folder "disks" inside it, tested in that order. What cannot be looked
// at counts as missing.
//
// remove_path: a folder goes with everything under it, anything else that stands at the path
// (a file, a link, which is not followed) goes alone. Nothing at the path is no failure, and
// failures are not reported: the callers only tidy up.
//
// Any thread; they touch nothing shared.

#include <filesystem>

namespace velmora::commands {

[[nodiscard]] bool is_space_dir(const std::filesystem::path& folder);

void remove_path(const std::filesystem::path& path);

}  // namespace velmora::commands
