#pragma once
// Snapshot: a frozen tree, a copy of the file table's root and inode map with its digest. It
// has no nodes of its own; its hashes name nodes of the live table, which keeps them.

#include <tuple>
#include <velmora/state/fat_state.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

struct Snapshot {
    Hash digest;  // equal digests, equal trees
    InodeId root;
    InodeMap inodes;

    static constexpr auto fields() {
        return std::tuple{&Snapshot::digest, &Snapshot::root, &Snapshot::inodes};
    }
    bool operator==(const Snapshot&) const = default;
};

}  // namespace velmora::state
