#pragma once
// The kept earlier versions of a disk's files: each inode's list in `inode_versions`, oldest
// first, at most kMaxFileVersions long. A version names a file node of the table, so its
// content stays readable while the list holds it. Versions of inodes that nothing refers to
// any more are pruned; the paths remembered in `removed_versioned_paths` keep the versions of
// files taken out of the tree.
//
// All operations run under the open disk's lock. Only versions_of_path fails (Fat, for a path
// that does not resolve).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

inline constexpr std::size_t kMaxFileVersions = 100;

// One version as the versions folder lists it.
struct PathVersion {
    Hash node;
    std::uint64_t at = 0;  // Unix seconds
    std::uint64_t size = 0;

    bool operator==(const PathVersion&) const = default;
};

// Appends {node, at} to the inode's list unless its newest version has that node already;
// beyond kMaxFileVersions the oldest go.
void record_file_version(OpenDisk& disk, InodeId inode, const Hash& node, std::uint64_t at);

[[nodiscard]] bool inode_has_version(const OpenDisk& disk, InodeId inode, const Hash& node);
[[nodiscard]] bool node_in_any_versions(const OpenDisk& disk, const Hash& node);

// The versions of the path's file whose nodes are file nodes of the table with some content,
// newest first.
[[nodiscard]] std::expected<std::vector<PathVersion>, CoreError> versions_of_path(
    const OpenDisk& disk, std::string_view path);

// The size of the file node a version name (64 hexadecimal characters of the node hash)
// names, when some inode keeps that node as a version.
[[nodiscard]] std::optional<std::uint64_t> version_node_size(const OpenDisk& disk,
                                                             std::string_view version_name);

// Drops the lists of inodes that neither the tree, the trash, a snapshot nor a remembered
// removed path reaches; sets full_state_due when it drops any.
void prune_versions(OpenDisk& disk);

// Keeps the inode's versions from pruning after its path left the tree, when it has any.
void remember_versioned_path(OpenDisk& disk, std::string_view path, InodeId inode);
void forget_removed_paths(OpenDisk& disk, std::span<const InodeId> inodes);

// After a rename replaced the file at `target_path` (inode `replaced`) with `renamed`: when
// the replaced file had versions, the renamed one inherits them before its own (runs of one
// node kept once, the newest kMaxFileVersions kept), the replaced file's trash entries for that
// path (ASCII case folded) go, and full_state_due is set. The replaced list stays.
void adopt_replaced_versions(OpenDisk& disk, InodeId renamed, InodeId replaced,
                             std::string_view target_path);

}  // namespace velmora::state
