/*
 * Works out which chunks, inodes and nodes a file table and its snapshots still refer to, and
 * removes the rest. The collecting functions walk a tree from a start inode, resolving inodes
 * through a binding map and then looking up nodes by hash. Snapshots bring their own inode
 * bindings but share the table's nodes, so a node may go only when neither the table nor a given
 * snapshot needs it.
 */
#include <variant>
#include <vector>
#include <velmora/state/reference_sets.hpp>

#include "tree_walk.hpp"

namespace velmora::state {

namespace {

void add_chunks_of(const FatNode& node, ChunkIdSet& chunks) {
    if (const auto* file = std::get_if<FileNode>(&node)) {
        for (const storage::ChunkRef& chunk : file->chunks) {
            chunks.insert(chunk.id);
        }
    }
}

}  // namespace

// Looks at this one node without walking further; an unknown hash or a folder gives an empty set.
ChunkIdSet node_chunk_ids(const FileTable& table, const Hash& node) {
    ChunkIdSet chunks;
    if (const auto stored = table.nodes().find(node); stored != table.nodes().end()) {
        add_chunks_of(stored->second, chunks);
    }
    return chunks;
}

ChunkIdSet referenced_chunks_of_table(const FileTable& table) {
    return referenced_chunks_of(table, table.root());
}

ChunkIdSet referenced_chunks_of(const FileTable& table, InodeId start) {
    ChunkIdSet chunks;
    collect_tree_chunks(table.nodes(), table.inodes(), start, chunks);
    return chunks;
}

ChunkIdSet referenced_chunks_by_inode(const FileTable& table, const Snapshot& snapshot) {
    ChunkIdSet chunks;
    collect_tree_chunks(table.nodes(), snapshot.inodes, snapshot.root, chunks);
    return chunks;
}

// Adds to the caller's set, so the chunks of several trees can be gathered by repeated calls.
void collect_tree_chunks(const NodeMap& nodes, const InodeMap& inodes, InodeId start,
                         ChunkIdSet& chunks) {
    InodeSet visited;
    walk_tree({start}, visited, inodes, nodes,
              [&](InodeId, const Hash&, const FatNode& node) { add_chunks_of(node, chunks); });
}

// The visitor does nothing; the walk's own visited set is the answer.
InodeSet fat_reachable_inodes(const FileTable& table, InodeId start) {
    InodeSet visited;
    walk_tree({start}, visited, table.inodes(), table.nodes(),
              [](InodeId, const Hash&, const FatNode&) {});
    return visited;
}

// Marks, then sweeps. Nodes survive if reached from the root, the extra roots or a snapshot, or if
// named in extra_hashes; a hash named there protects that node alone, not what lies beneath it.
// Returns the number of nodes removed, not counting inodes.
std::uint64_t gc_unreferenced(FileTable& table, std::span<const InodeId> extra_roots,
                              std::span<const std::reference_wrapper<const Snapshot>> snapshots,
                              std::span<const Hash> extra_hashes) {
    table.hash_changed_listings();
    // A bound inode whose node is missing has nothing to keep, so only stored nodes count.
    std::unordered_set<Hash> live_hashes(extra_hashes.begin(), extra_hashes.end());
    const auto keep = [&](InodeId, const Hash& hash, const FatNode&) { live_hashes.insert(hash); };

    std::vector<InodeId> starts{table.root_};
    starts.insert(starts.end(), extra_roots.begin(), extra_roots.end());
    // Filled only from the table's own starts. An inode reached only through a snapshot loses its
    // binding in the table, while its node stays through live_hashes.
    InodeSet live_inodes;
    walk_tree(std::move(starts), live_inodes, table.inodes_, table.nodes_, keep);

    for (const Snapshot& snapshot : snapshots) {
        // A fresh set for each snapshot: the same inode may be bound to another node there, and a
        // shared set would skip it and lose that node.
        InodeSet visited;
        walk_tree({snapshot.root}, visited, snapshot.inodes, table.nodes_, keep);
    }

    table.draft_folders_.clear();
    const std::size_t nodes_before = table.nodes_.size();
    std::erase_if(table.inodes_,
                  [&](const auto& binding) { return !live_inodes.contains(binding.first); });
    std::erase_if(table.nodes_,
                  [&](const auto& stored) { return !live_hashes.contains(stored.first); });
    return nodes_before - table.nodes_.size();
}

// Removes folder nodes that no inode binding of the table or the given snapshots names. It checks
// bindings without walking the tree, so a bound but unreachable folder stays, and file nodes are
// left alone even when unnamed.
std::uint64_t drop_replaced_listings(
    FileTable& table, std::span<const std::reference_wrapper<const Snapshot>> snapshots) {
    table.hash_changed_listings();
    std::unordered_set<Hash> named;
    for (const auto& [inode, hash] : table.inodes_) named.insert(hash);
    for (const Snapshot& snapshot : snapshots) {
        for (const auto& [inode, hash] : snapshot.inodes) named.insert(hash);
    }
    return std::erase_if(table.nodes_, [&](const auto& stored) {
        return std::holds_alternative<Folder>(stored.second) && !named.contains(stored.first);
    });
}

}  // namespace velmora::state
