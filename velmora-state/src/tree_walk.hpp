#pragma once
// The walk shared by the passes over a tree: from a stack of start inodes, each inode is
// expanded once, so shared entries and loops end; unbound inodes and missing nodes are passed
// over. Folders push their entries in ascending name order.

#include <unordered_set>
#include <variant>
#include <vector>
#include <velmora/state/fat_state.hpp>

namespace velmora::state {

// Calls `on_node(inode, hash, node)` for every reached inode bound to a stored node.
// `visited` gains every reached inode, bound or not.
template <class OnNode>
void walk_tree(std::vector<InodeId> stack, std::unordered_set<InodeId>& visited,
               const InodeMap& inodes, const NodeMap& nodes, OnNode&& on_node) {
    while (!stack.empty()) {
        const InodeId inode = stack.back();
        stack.pop_back();
        if (!visited.insert(inode).second) {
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
        if (const auto* folder = std::get_if<Folder>(&stored->second)) {
            for (const auto& [name, entry] : folder->entries) {
                stack.push_back(entry.inode);
            }
        }
        on_node(inode, bound->second, stored->second);
    }
}

}  // namespace velmora::state
