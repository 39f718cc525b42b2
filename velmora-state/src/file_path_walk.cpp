#include "file_path_walk.hpp"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velmora::state {

std::string child_path(const std::string& folder_path, std::string_view name) {
    std::string path;
    path.reserve(folder_path.size() + 1 + name.size());
    if (!folder_path.empty()) {
        path += folder_path;
        path += '/';
    }
    path += name;
    return path;
}

WalkedPaths walk_file_paths(InodeId root, const InodeMap& inodes, const NodeMap& nodes) {
    WalkedPaths walked;
    std::vector<std::pair<InodeId, std::string>> stack{{root, std::string()}};
    std::unordered_set<InodeId> visited;
    while (!stack.empty()) {
        auto [inode, path] = std::move(stack.back());
        stack.pop_back();
        if (!visited.insert(inode).second) {
            walked.each_reached_once = false;
            continue;
        }
        const auto bound = inodes.find(inode);
        if (bound == inodes.end()) {
            continue;
        }
        const auto stored = nodes.find(bound->second);
        if (stored == nodes.end()) {
            continue;
        }
        const auto* folder = std::get_if<Folder>(&stored->second);
        if (folder == nullptr) {
            continue;
        }
        for (const auto& [name, entry] : folder->entries) {
            if (entry.kind == EntryKind::Folder) {
                stack.emplace_back(entry.inode, child_path(path, name));
            } else if (const auto file = inodes.find(entry.inode); file != inodes.end()) {
                const bool first =
                    walked.files
                        .try_emplace(entry.inode,
                                     FilePathEntry{child_path(path, name), file->second})
                        .second;
                if (!first) walked.each_reached_once = false;
            }
        }
    }
    return walked;
}

}  // namespace velmora::state
