#pragma once
// The files of the live tree with their nodes, in byte order of their paths, so that scans
// over the tree give the same order on every run. Files whose node is missing or not a file
// node are left out. The node pointers live no longer than the next change of the table.

#include <algorithm>
#include <string>
#include <vector>
#include <velmora/state/file_table.hpp>
#include <velmora/state/snapshot_tree.hpp>

namespace velmora::state {

struct TreeFile {
    InodeId inode;
    std::string path;  // no leading "/"
    const FileNode* node = nullptr;
};

inline std::vector<TreeFile> tree_files_by_path(const FileTable& table) {
    std::vector<TreeFile> files;
    for (auto& [inode, file] : fat_file_paths(table)) {
        if (const auto node = table.fat_node_by_hash(file.node)) {
            files.push_back(TreeFile{inode, std::move(file.path), *node});
        }
    }
    std::ranges::sort(files, {}, &TreeFile::path);
    return files;
}

}  // namespace velmora::state
