#pragma once
// FatDelta: the file-table part of one journal entry. It only adds: the nodes stored and the
// bindings set since the previous entry, then the table's root and inode counter. The lists
// follow no order.

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>
#include <velmora/state/fat_node.hpp>
#include <velmora/types/codec.hpp>
#include <velmora/types/fixed_width.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

struct FatDelta {
    std::vector<std::pair<Hash, FatNode>> nodes;
    std::vector<std::pair<InodeId, Hash>> inodes;
    InodeId root;
    u128 last_inode = 0;

    static constexpr auto fields() {
        return std::tuple{&FatDelta::nodes, &FatDelta::inodes, &FatDelta::root,
                          &FatDelta::last_inode};
    }
    bool operator==(const FatDelta&) const = default;
};

// A node of a borrowed delta: the table's node and, for a listing the table hashed since the
// last delta, the canonical bytes it hashed, from which the listing is written without a walk
// over its entries. It encodes as the node.
struct BorrowedNode {
    const FatNode* node = nullptr;
    std::vector<std::uint8_t> listing_bytes;  // empty when the node is written from itself
};

// A FatDelta whose nodes stay in the table it was taken from: it encodes as that FatDelta and
// lives no longer than the table's next change.
struct BorrowedFatDelta {
    std::vector<std::pair<Hash, BorrowedNode>> nodes;
    std::vector<std::pair<InodeId, Hash>> inodes;
    InodeId root;
    u128 last_inode = 0;

    static constexpr auto fields() {
        return std::tuple{&BorrowedFatDelta::nodes, &BorrowedFatDelta::inodes,
                          &BorrowedFatDelta::root, &BorrowedFatDelta::last_inode};
    }
};

static_assert(std::tuple_size_v<decltype(FatDelta::fields())> ==
              std::tuple_size_v<decltype(BorrowedFatDelta::fields())>);

}  // namespace velmora::state

namespace velmora {

template <>
struct Codec<state::BorrowedNode> {
    static void write(Encoder& encoder, const state::BorrowedNode& borrowed);
};

}  // namespace velmora
