/*
 * Moves changes out of a FileTable as deltas and back in: taking a delta empties the table's
 * pending lists, applying one writes its nodes, inode bindings, root and inode counter into a
 * table, and the stored form carries the whole state. Taking, clearing and applying all call
 * hash_changed_listings() before they touch the pending lists or maps.
 */
#include <unordered_set>
#include <utility>
#include <variant>
#include <velmora/state/delta_replay.hpp>

namespace velmora::state {

// The returned nodes point into table.nodes_, so use the delta before those nodes are changed or
// erased.
BorrowedFatDelta take_borrowed_fat_delta(FileTable& table) {
    table.hash_changed_listings();
    BorrowedFatDelta delta;
    std::unordered_set<Hash> bound_since;
    const auto pending_inodes = std::exchange(table.pending_inodes_, {});
    for (const InodeId& inode : pending_inodes) {
        // An inode that is pending but no longer bound adds nothing to the delta.
        if (const auto bound = table.inodes_.find(inode); bound != table.inodes_.end()) {
            delta.inodes.emplace_back(inode, bound->second);
            bound_since.insert(bound->second);
        }
    }
    // A folder node made since the last take can be bound only by an inode bound since then.
    // When none is, a later version of its folder replaced it: nothing refers to it any more
    // (file versions name file nodes; a snapshot is followed by a whole save), so it is dropped.
    const auto pending_nodes = std::exchange(table.pending_nodes_, {});
    auto listing_bytes = std::exchange(table.pending_listing_bytes_, {});
    for (const Hash& hash : pending_nodes) {
        const auto stored = table.nodes_.find(hash);
        // A pending hash may have left the node map already.
        if (stored == table.nodes_.end()) continue;
        if (std::holds_alternative<Folder>(stored->second) && !bound_since.contains(hash)) {
            table.nodes_.erase(stored);
            continue;
        }
        BorrowedNode borrowed{.node = &stored->second, .listing_bytes = {}};
        if (const auto bytes = listing_bytes.find(hash); bytes != listing_bytes.end())
            borrowed.listing_bytes = std::move(bytes->second);
        delta.nodes.emplace_back(hash, std::move(borrowed));
    }
    table.keep_only_bound_drafts();
    delta.root = table.root_;
    delta.last_inode = table.next_inode_;
    return delta;
}

FatDelta take_fat_delta(FileTable& table) {
    BorrowedFatDelta borrowed = take_borrowed_fat_delta(table);
    FatDelta delta{.nodes = {},
                   .inodes = std::move(borrowed.inodes),
                   .root = borrowed.root,
                   .last_inode = borrowed.last_inode};
    delta.nodes.reserve(borrowed.nodes.size());
    // Copies each node out of the table, so this delta stays usable after the table changes;
    // listing bytes are not carried over.
    for (const auto& [hash, node] : borrowed.nodes) delta.nodes.emplace_back(hash, *node.node);
    return delta;
}

// Forgets what is pending without producing a delta, so the next take starts from the current
// state.
void clear_fat_pending(FileTable& table) {
    table.hash_changed_listings();
    table.pending_nodes_.clear();
    table.pending_listing_bytes_.clear();
    table.pending_inodes_.clear();
    table.keep_only_bound_drafts();
}

void apply_fat_delta(FileTable& table, const FatDelta& delta) {
    table.hash_changed_listings();
    table.draft_folders_.clear();
    // Overwriting entries makes replaying the same delta twice end in the same maps.
    for (const auto& [hash, node] : delta.nodes) {
        table.nodes_.insert_or_assign(hash, node);
    }
    for (const auto& [inode, hash] : delta.inodes) {
        table.inodes_.insert_or_assign(inode, hash);
    }
    table.root_ = delta.root;
    table.next_inode_ = delta.last_inode;
    // Statistics and paths kept from before describe the old tree.
    table.kept_stats_.reset();
    table.kept_paths_.reset();
}

FatState fat_to_stored(const FileTable& table) {
    return FatState{table.nodes(), table.inodes(), table.root(), table.next_inode()};
}

// Fills the maps directly, so nothing loaded is recorded as pending here.
FileTable fat_from_stored(FatState stored) {
    FileTable table;
    table.nodes_ = std::move(stored.nodes);
    table.inodes_ = std::move(stored.inodes);
    table.root_ = stored.root;
    table.next_inode_ = stored.last_inode;
    return table;
}

}  // namespace velmora::state
