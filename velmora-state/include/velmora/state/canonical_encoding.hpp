#pragma once
// The hashes that name file-table content: a node's hash over its canonical encoding, and the
// digest of a whole tree. Both are BLAKE3 over byte strings that depend only on content
// (big-endian, folder names in byte order, bindings sorted by inode), never on in-memory layout
// or hash-map order, so equal content gives equal hashes. Pure, callable from any thread on a
// table nobody changes meanwhile.

#include <velmora/state/fat_node.hpp>
#include <velmora/state/file_table.hpp>
#include <velmora/state/snapshot.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

// The node's hash, its key in the table's nodes.
[[nodiscard]] Hash encode_map_canonical(const FatNode& node);

// Freezes the table: a copy of its inode map and root with the tree digest, over the root and
// every binding, reachable or not.
[[nodiscard]] Snapshot map_digest(const FileTable& table);

}  // namespace velmora::state
