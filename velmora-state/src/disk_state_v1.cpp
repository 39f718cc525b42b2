/*
 * Converts a version 1 disk state into the present one. File nodes are rebuilt with completo set;
 * the other parts are carried across as they are.
 */
#include <utility>
#include <velmora/state/disk_state_v1.hpp>

namespace velmora::state {

namespace {

// An old file was always closed before it was stored: that layout had no open-file commits.
FatNode node_from_v1(FatNodeV1 old) {
    if (auto* file = std::get_if<FileNodeV1>(&old)) {
        return FileNode{.chunks = std::move(file->chunks), .size = file->size, .completo = true};
    }
    // Folders have the same type in both layouts, so one moves over unchanged.
    return std::get<Folder>(std::move(old));
}

}  // namespace

FatState fat_from_v1(FatStateV1 old) {
    FatState state{.nodes = {},
                   .inodes = std::move(old.inodes),
                   .root = old.root,
                   .last_inode = old.last_inode};
    state.nodes.reserve(old.nodes.size());
    for (auto& [hash, node] : old.nodes) {
        // Each converted node stays under the hash it was stored with, because the inodes still
        // refer to that hash; it is not computed anew from the changed node.
        state.nodes.emplace(hash, node_from_v1(std::move(node)));
    }
    return state;
}

DiskState disk_state_from_v1(DiskStateV1 old) {
    return DiskState{.fat = fat_from_v1(std::move(old.fat)),
                     .placement = std::move(old.placement),
                     .trash = std::move(old.trash),
                     .snapshots = std::move(old.snapshots),
                     .inode_versions = std::move(old.inode_versions),
                     .last_change = std::move(old.last_change),
                     .chunk_keys_masked = old.chunk_keys_masked,
                     .next_snapshot_seq = old.next_snapshot_seq,
                     .size_history = std::move(old.size_history)};
}

}  // namespace velmora::state
