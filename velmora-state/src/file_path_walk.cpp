/*
 * Walks a tree from its root and gives each file found its path, while noting whether a file or
 * folder was reached by more than one entry. walk_tree drives the visit; the callback names a
 * folder's children from the folder's own path, which was recorded when its parent was expanded.
 */
#include "file_path_walk.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "tree_walk.hpp"

namespace velmora::state {

std::string child_path(const std::string& folder_path, std::string_view name) {
    std::string path;
    path.reserve(folder_path.size() + 1 + name.size());
    // No slash below the root: "b" in "" is "b", in "a" it is "a/b".
    if (!folder_path.empty()) {
        path += folder_path;
        path += '/';
    }
    path += name;
    return path;
}

WalkedPaths walk_file_paths(InodeId root, const InodeMap& inodes, const NodeMap& nodes) {
    WalkedPaths walked;
    // The path of each folder reached through a folder entry, kept as its parent is expanded.
    std::unordered_map<InodeId, std::string> folder_paths{{root, std::string()}};
    std::unordered_set<InodeId> visited;
    walk_tree({root}, visited, inodes, nodes, [&](InodeId inode, const Hash&, const FatNode& node) {
        const auto* folder = std::get_if<Folder>(&node);
        const auto reached = folder_paths.find(inode);
        if (folder == nullptr || reached == folder_paths.end()) return;
        const std::string path = reached->second;
        for (const auto& [name, entry] : folder->entries) {
            bool first = true;
            if (entry.kind == EntryKind::Folder) {
                // try_emplace keeps the first path found. An entry that leads back to the root
                // counts as a second reach too, since the root is in the map from the start.
                first = folder_paths.try_emplace(entry.inode, child_path(path, name)).second;
            } else if (const auto file = inodes.find(entry.inode); file != inodes.end()) {
                first = walked.files
                            .try_emplace(entry.inode,
                                         FilePathEntry{child_path(path, name), file->second})
                            .second;
            }
            if (!first) walked.each_reached_once = false;
        }
    });
    return walked;
}

}  // namespace velmora::state
