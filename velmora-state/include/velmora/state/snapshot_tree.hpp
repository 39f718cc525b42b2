#pragma once
// Listings of a tree's files, live or frozen, the installing of a snapshot's tree into a file
// table, and the counts of the live tree. Unbound inodes and missing nodes are passed over.
// None fails; all run under the open disk's lock.

#include <velmora/state/file_paths.hpp>
#include <velmora/state/file_table.hpp>
#include <velmora/state/snapshot.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

// The live tree's listing, as the table keeps it (FileTable::file_paths).
[[nodiscard]] FilePathMap fat_file_paths(const FileTable& table);
// The snapshot's tree: its root and inode map over the table's nodes.
[[nodiscard]] FilePathMap snapshot_file_paths(const FileTable& table, const Snapshot& snapshot);

// Makes the table show the snapshot's tree, leaving out the files whose content was still
// incomplete then (and rewriting the folders that listed them). Keeps every node and the
// inode counter; marks nothing pending, so a restore into the live table must be followed by
// a whole-state save.
void build_snapshot_tree(FileTable& table, const Snapshot& snapshot);

}  // namespace velmora::state
