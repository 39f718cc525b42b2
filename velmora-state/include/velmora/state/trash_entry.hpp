#pragma once
// TrashEntry: a file or folder taken out of the tree. Its inode keeps its binding in the file
// table while the entry exists, so restoring links that inode back at a path.

#include <cstdint>
#include <string>
#include <tuple>
#include <velmora/state/fat_node.hpp>
#include <velmora/types/fixed_width.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

struct TrashEntry {
    u128 id = 0;  // one more than the largest id in the trash, 1 in an empty trash
    std::string original_path;
    EntryKind kind = EntryKind::File;
    InodeId inode;
    std::uint64_t deleted_at = 0;  // Unix seconds

    static constexpr auto fields() {
        return std::tuple{&TrashEntry::id, &TrashEntry::original_path, &TrashEntry::kind,
                          &TrashEntry::inode, &TrashEntry::deleted_at};
    }
    bool operator==(const TrashEntry&) const = default;
};

}  // namespace velmora::state
