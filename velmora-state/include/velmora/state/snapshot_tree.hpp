#pragma once
// Listings of a tree's files, live or frozen, the installing of a snapshot's tree into a file
// table, and the counts of the live tree. Unbound inodes and missing nodes are passed over.
// None fails; all run under the open disk's lock.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <velmora/state/file_table.hpp>
#include <velmora/state/snapshot.hpp>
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

[[nodiscard]] FilePathMap fat_file_paths(const FileTable& table);
// The snapshot's tree: its root and inode map over the table's nodes.
[[nodiscard]] FilePathMap snapshot_file_paths(const FileTable& table, const Snapshot& snapshot);

// Makes the table show the snapshot's tree, leaving out the files whose content was still
// incomplete then (and rewriting the folders that listed them). Keeps every node and the
// inode counter; marks nothing pending, so a restore into the live table must be followed by
// a whole-state save.
void build_snapshot_tree(FileTable& table, const Snapshot& snapshot);

}  // namespace velmora::state
