#pragma once
// The listing of a tree's files by inode: each file's path from the root and the node its inode
// is bound to. The file table keeps the live tree's listing (file_table.hpp); snapshot_tree.hpp
// lists frozen trees.

#include <string>
#include <unordered_map>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

// A file reached from the root: its path (names joined by "/", no leading or trailing
// slash) and the node its inode is bound to.
struct FilePathEntry {
    std::string path;
    Hash node;

    bool operator==(const FilePathEntry&) const = default;
};

// One entry per file inode; folders are not listed. A file that two folders list keeps the
// first path found.
using FilePathMap = std::unordered_map<InodeId, FilePathEntry>;

}  // namespace velmora::state
