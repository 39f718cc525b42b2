#pragma once
// FatState: the stored form of a disk's file table, the first field of its disk state. The
// live table (FileTable) is rebuilt from it when a disk opens and copied into it to be saved.

#include <tuple>
#include <unordered_map>
#include <velmora/state/fat_node.hpp>
#include <velmora/types/fixed_width.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

// Every node keyed by the hash of its canonical encoding.
using NodeMap = std::unordered_map<Hash, FatNode>;
// The node each inode names now.
using InodeMap = std::unordered_map<InodeId, Hash>;

struct FatState {
    NodeMap nodes;
    InodeMap inodes;
    InodeId root;
    u128 last_inode = 0;  // the last inode number handed out

    static constexpr auto fields() {
        return std::tuple{&FatState::nodes, &FatState::inodes, &FatState::root,
                          &FatState::last_inode};
    }
    bool operator==(const FatState&) const = default;
};

}  // namespace velmora::state
