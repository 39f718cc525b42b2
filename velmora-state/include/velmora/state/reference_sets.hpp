#pragma once
// Which chunks a tree, a subtree, a snapshot or a node refers to, which inodes a start inode
// reaches, and the collection that drops from a file table the bindings and nodes nothing
// refers to any more. Every walk expands each inode once and passes over unbound inodes and
// missing nodes silently. None fails; all run under the open disk's lock.

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_set>
#include <velmora/state/fat_state.hpp>
#include <velmora/state/file_table.hpp>
#include <velmora/state/snapshot.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

using ChunkIdSet = std::unordered_set<Hash>;
using InodeSet = std::unordered_set<InodeId>;

// The chunks of one file node, without a walk; empty for a folder or an unknown hash.
[[nodiscard]] ChunkIdSet node_chunk_ids(const FileTable& table, const Hash& node);
// The chunks of every file reachable from the root.
[[nodiscard]] ChunkIdSet referenced_chunks_of_table(const FileTable& table);
// The chunks of every file reachable from `start` (a file gives its own).
[[nodiscard]] ChunkIdSet referenced_chunks_of(const FileTable& table, InodeId start);
// The chunks of every file of the snapshot's tree, its nodes looked up in the table.
[[nodiscard]] ChunkIdSet referenced_chunks_by_inode(const FileTable& table,
                                                    const Snapshot& snapshot);
// Adds to `chunks` those of every file reachable from `start` through the given maps.
void collect_tree_chunks(const NodeMap& nodes, const InodeMap& inodes, InodeId start,
                         ChunkIdSet& chunks);

// `start` and every inode reached through folder entries, bound or not.
[[nodiscard]] InodeSet fat_reachable_inodes(const FileTable& table, InodeId start);

// Keeps the bindings of the inodes reachable from the root or an extra root (the trash), and
// the nodes they name, those the snapshots' trees name, and the extra hashes (kept versions);
// removes every other binding and node. Returns how many nodes went. The pending sets are not
// touched: the next save must be a whole state.
std::uint64_t gc_unreferenced(FileTable& table, std::span<const InodeId> extra_roots,
                              std::span<const std::reference_wrapper<const Snapshot>> snapshots,
                              std::span<const Hash> extra_hashes);

// Drops the folder listings that no binding and no snapshot names: those a later listing of
// their folder replaced once a journal delta had carried them. Bindings, file nodes and the
// pending sets stay, so it suits the moment before a whole state is sealed. Returns how many
// went.
std::uint64_t drop_replaced_listings(
    FileTable& table, std::span<const std::reference_wrapper<const Snapshot>> snapshots);

}  // namespace velmora::state
