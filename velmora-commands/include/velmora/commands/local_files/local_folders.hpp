#pragma once
// Local folders as the commands look at them.
//
// is_space_dir: whether a folder holds a data space: an entry "account" (file or folder), an
// entry "catalog", or a folder "disks" inside it, tested in that order. What cannot be looked
// at counts as missing. A folder that holds the copies of a move a crash cut short (its mark,
// space_move_mark.hpp) holds none.
//
// Any thread; it touches nothing shared.

#include <filesystem>

namespace velmora::commands {

[[nodiscard]] bool is_space_dir(const std::filesystem::path& folder);

}  // namespace velmora::commands
