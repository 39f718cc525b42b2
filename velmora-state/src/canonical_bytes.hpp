#pragma once
// The byte strings behind the node hash and the tree digest.

#include <cstdint>
#include <span>
#include <vector>
#include <velmora/state/fat_node.hpp>
#include <velmora/state/fat_state.hpp>

namespace velmora::state {

// A folder: 0x02, u32 entry count, then per entry in name order its u32 name length, the
// name, the 16 inode bytes and the kind byte. A file: 0x01 when complete (0x11 when not), the
// u64 size, the u32 chunk count, then the 116 bytes of each chunk reference in order.
[[nodiscard]] std::vector<std::uint8_t> canonical_node_bytes(const FatNode& node);

// The hash of the node whose canonical bytes these are.
[[nodiscard]] Hash node_hash_of(std::span<const std::uint8_t> canonical_bytes);

// The root's 16 bytes, then each binding's inode and node hash, in ascending inode order.
[[nodiscard]] std::vector<std::uint8_t> tree_digest_input(InodeId root, const InodeMap& inodes);

}  // namespace velmora::state
