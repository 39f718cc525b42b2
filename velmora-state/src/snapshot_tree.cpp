/*
 * Lists the files of a table or of one snapshot, and turns a table back into the tree a snapshot
 * describes. Rebuilding takes the snapshot's root and inode bindings, but leaves out files whose
 * stored node is marked incomplete, together with the folder entries that point to them. Nodes are
 * looked up by hash in the table's own store, which the rebuild adds to and does not prune.
 */
#include <algorithm>
#include <utility>
#include <vector>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/snapshot_tree.hpp>

#include "file_path_walk.hpp"
#include "tree_walk.hpp"

namespace velmora::state {

namespace {

bool is_incomplete_file(const NodeMap& nodes, const Hash& hash) {
    const auto stored = nodes.find(hash);
    if (stored == nodes.end()) {
        // A hash with no stored node is not counted as incomplete, so its inode stays bound.
        return false;
    }
    const auto* file = std::get_if<FileNode>(&stored->second);
    return file != nullptr && !file->completo;
}

// The folders of `inodes` that list an incomplete inode, as (folder, listing without them).
std::vector<std::pair<InodeId, Folder>> folders_without(const InodeMap& inodes,
                                                        const NodeMap& nodes,
                                                        const std::unordered_set<InodeId>& hidden) {
    std::vector<std::pair<InodeId, Folder>> rewritten;
    for (const auto& [inode, hash] : inodes) {
        const auto stored = nodes.find(hash);
        if (stored == nodes.end()) {
            continue;
        }
        const auto* folder = std::get_if<Folder>(&stored->second);
        if (folder == nullptr) {
            continue;
        }
        const auto lists_hidden = [&](const auto& entry) {
            return hidden.contains(entry.second.inode);
        };
        if (std::ranges::any_of(folder->entries, lists_hidden)) {
            Folder kept = *folder;
            std::erase_if(kept.entries, lists_hidden);
            rewritten.emplace_back(inode, std::move(kept));
        }
    }
    return rewritten;
}

}  // namespace

FilePathMap fat_file_paths(const FileTable& table) {
    return table.file_paths();
}

FilePathMap snapshot_file_paths(const FileTable& table, const Snapshot& snapshot) {
    return walk_file_paths(snapshot.root, snapshot.inodes, table.nodes()).files;
}

void build_snapshot_tree(FileTable& table, const Snapshot& snapshot) {
    // Runs while the drafts are still there; the next line discards them.
    table.hash_changed_listings();
    table.draft_folders_.clear();
    table.root_ = snapshot.root;
    std::unordered_set<InodeId> incomplete;
    for (const auto& [inode, hash] : snapshot.inodes) {
        if (is_incomplete_file(table.nodes_, hash)) {
            incomplete.insert(inode);
        }
    }
    InodeMap inodes = snapshot.inodes;
    if (!incomplete.empty()) {
        // Unbinding comes first, so the scan below covers just the inodes that stay.
        std::erase_if(inodes,
                      [&](const auto& binding) { return incomplete.contains(binding.first); });
        // Works on copies, so adding nodes and rebinding inodes cannot disturb the scan. A changed
        // listing gets a new hash but keeps its inode, and since parents refer to children by
        // inode, no parent needs rewriting. The old node stays under its old hash, which the
        // snapshot still names.
        for (auto& [folder_inode, folder] : folders_without(inodes, table.nodes_, incomplete)) {
            FatNode node(std::move(folder));
            const Hash hash = encode_map_canonical(node);
            table.nodes_.insert_or_assign(hash, std::move(node));
            inodes.insert_or_assign(folder_inode, hash);
        }
    }
    table.inodes_ = std::move(inodes);
    // Both kept values date from before the switch, so they must not outlive the old bindings.
    table.kept_stats_.reset();
    table.kept_paths_.reset();
}

}  // namespace velmora::state
