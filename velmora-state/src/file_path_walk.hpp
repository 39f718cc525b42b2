#pragma once
// The walk that lists a tree's files from its root (file_paths.hpp), over hashed listings.
// Unbound inodes and missing nodes are passed over; each folder is expanded once.

#include <string>
#include <string_view>
#include <velmora/state/fat_state.hpp>
#include <velmora/state/file_paths.hpp>

namespace velmora::state {

struct WalkedPaths {
    FilePathMap files;
    // No file and no folder was reached twice: then each entry's path is its only one, which
    // a change by path can keep up to date (file_table.hpp).
    bool each_reached_once = true;
};

// The path of `name` in the folder at `folder_path` ("" for the root).
[[nodiscard]] std::string child_path(const std::string& folder_path, std::string_view name);

[[nodiscard]] WalkedPaths walk_file_paths(InodeId root, const InodeMap& inodes,
                                          const NodeMap& nodes);

}  // namespace velmora::state
