/*
 * Keeps a bounded history of content nodes per inode, held oldest first in the disk's
 * inode_versions map. Recording appends to a history and listing reads it backwards, while a
 * rename over another file joins two histories under the surviving inode. Pruning drops histories
 * whose inode is no longer reachable from the current tree, the trash, a snapshot or a remembered
 * removed path. Changes made by pruning or joining raise full_state_due; recording a version does
 * not.
 */
#include <algorithm>
#include <ranges>
#include <unordered_set>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/reference_sets.hpp>
#include <velmora/state/snapshot_tree.hpp>

namespace velmora::state {

namespace {

// Versions are appended at the back, so the surplus is cut from the front: with 3 entries over the
// limit, the 3 oldest go. The size check must come first, since the unsigned subtraction would
// wrap on a shorter list.
void keep_newest(std::vector<FileVersion>& versions) {
    if (versions.size() > kMaxFileVersions) {
        versions.erase(
            versions.begin(),
            versions.begin() + static_cast<std::ptrdiff_t>(versions.size() - kMaxFileVersions));
    }
}

const std::vector<FileVersion>* versions_of(const OpenDisk& disk, InodeId inode) {
    const auto found = disk.inode_versions.find(inode);
    return found == disk.inode_versions.end() ? nullptr : &found->second;
}

bool holds_node(const std::vector<FileVersion>& versions, const Hash& node) {
    return std::ranges::find(versions, node, &FileVersion::node) != versions.end();
}

// An inode counts as live if any one of these sources still leads to it. Leaving a source out
// would make prune_versions delete histories that can still be reached through it.
InodeSet live_inodes(const OpenDisk& disk) {
    InodeSet live;
    for (const auto& [inode, file] : fat_file_paths(disk.fat)) {
        live.insert(inode);
    }
    // A trashed entry may have other inodes beneath it, so everything reachable from it is added,
    // not just the entry's own inode.
    for (const TrashEntry& entry : disk.trash) {
        live.merge(fat_reachable_inodes(disk.fat, entry.inode));
    }
    for (const SnapshotRecord& record : disk.snapshots) {
        for (const auto& [inode, file] : snapshot_file_paths(disk.fat, record.snapshot)) {
            live.insert(inode);
        }
    }
    // These paths have left the tree, but their inodes stay live so that the history outlasts the
    // removal until forget_removed_paths drops them.
    for (const auto& [path, inode] : disk.removed_versioned_paths) {
        live.insert(inode);
    }
    return live;
}

std::string_view without_leading_slashes(std::string_view path) {
    const std::size_t first = path.find_first_not_of('/');
    return first == std::string_view::npos ? std::string_view() : path.substr(first);
}

// Ignores leading slashes and the case of A to Z, so "/Docs/A.txt" equals "docs/a.txt". Bytes
// outside that range must match exactly, which leaves accented letters case-sensitive.
bool same_path_ascii_folded(std::string_view left, std::string_view right) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::ranges::equal(without_leading_slashes(left), without_leading_slashes(right), {},
                              fold, fold);
}

}  // namespace

void record_file_version(OpenDisk& disk, InodeId inode, const Hash& node, std::uint64_t at) {
    std::vector<FileVersion>& versions = disk.inode_versions[inode];
    // Only the newest entry is compared. Recording the same node twice in a row keeps the first
    // time, while going A, B, A stores three entries.
    if (!versions.empty() && versions.back().node == node) {
        return;
    }
    versions.push_back(FileVersion{node, at});
    keep_newest(versions);
}

bool inode_has_version(const OpenDisk& disk, InodeId inode, const Hash& node) {
    const auto* versions = versions_of(disk, inode);
    return versions != nullptr && holds_node(*versions, node);
}

bool node_in_any_versions(const OpenDisk& disk, const Hash& node) {
    return std::ranges::any_of(disk.inode_versions,
                               [&](const auto& listed) { return holds_node(listed.second, node); });
}

// Lists newest first. A path that does not resolve is an error, but a file with no history gives
// an empty list.
std::expected<std::vector<PathVersion>, CoreError> versions_of_path(const OpenDisk& disk,
                                                                    std::string_view path) {
    const auto inode = disk.fat.fat_resolve_path(path);
    if (!inode) {
        return std::unexpected(CoreError::from_fat(inode.error()));
    }
    std::vector<PathVersion> listed;
    const auto* versions = versions_of(disk, *inode);
    if (versions == nullptr) {
        return listed;
    }
    for (const FileVersion& version : *versions | std::views::reverse) {
        // Versions whose node the table can't supply, and those of size zero, are left out of the
        // list but stay in the stored history.
        if (const auto file = disk.fat.fat_node_by_hash(version.node); file && (*file)->size != 0) {
            listed.push_back(PathVersion{version.node, version.at, (*file)->size});
        }
    }
    return listed;
}

std::optional<std::uint64_t> version_node_size(const OpenDisk& disk,
                                               std::string_view version_name) {
    const std::optional<Hash> node = parse_hash_hex(version_name);
    // A well-formed hash is not enough: the node must appear in some inode's history, so other
    // nodes in the table can't be queried through this function.
    if (!node || !node_in_any_versions(disk, *node)) {
        return std::nullopt;
    }
    const auto file = disk.fat.fat_node_by_hash(*node);
    if (!file) {
        return std::nullopt;
    }
    return (*file)->size;
}

void prune_versions(OpenDisk& disk) {
    if (disk.inode_versions.empty()) {
        return;
    }
    const InodeSet live = live_inodes(disk);
    const std::size_t dropped = std::erase_if(
        disk.inode_versions, [&](const auto& listed) { return !live.contains(listed.first); });
    // The flag is raised only when something was erased, so a prune that finds nothing leaves it
    // as it was.
    if (dropped > 0) {
        disk.full_state_due = true;
    }
}

// Inodes without history are skipped, as there would be nothing to preserve. If the path is
// already remembered, the later inode replaces the earlier one.
void remember_versioned_path(OpenDisk& disk, std::string_view path, InodeId inode) {
    const auto* versions = versions_of(disk, inode);
    if (versions != nullptr && !versions->empty()) {
        disk.removed_versioned_paths.insert_or_assign(std::string(path), inode);
    }
}

// Matches by inode, so every path remembered for a listed inode goes. The histories themselves
// stay until the next prune finds them unreachable.
void forget_removed_paths(OpenDisk& disk, std::span<const InodeId> inodes) {
    const std::unordered_set<InodeId> forgotten(inodes.begin(), inodes.end());
    std::erase_if(disk.removed_versioned_paths,
                  [&](const auto& remembered) { return forgotten.contains(remembered.second); });
}

void adopt_replaced_versions(OpenDisk& disk, InodeId renamed, InodeId replaced,
                             std::string_view target_path) {
    const auto* inherited = versions_of(disk, replaced);
    if (renamed == replaced || inherited == nullptr || inherited->empty()) {
        return;
    }
    // The merge is built in a separate vector because both source lists live in the map that is
    // written below. Replaced history goes first, so the renamed file's own versions count as
    // newer when the limit is applied.
    std::vector<FileVersion> merged = *inherited;
    if (const auto* own = versions_of(disk, renamed)) {
        merged.insert(merged.end(), own->begin(), own->end());
    }
    // Only neighbouring repeats collapse, mainly where the lists meet: A, B joined with B, C gives
    // A, B, C, and B keeps its earlier time.
    const auto repeats = std::ranges::unique(merged, {}, &FileVersion::node);
    merged.erase(repeats.begin(), repeats.end());
    keep_newest(merged);
    disk.inode_versions.insert_or_assign(renamed, std::move(merged));
    disk.full_state_due = true;
    // Both inode and original path must match, so a trash entry for the same inode deleted from
    // elsewhere survives.
    std::erase_if(disk.trash, [&](const TrashEntry& entry) {
        return entry.inode == replaced && same_path_ascii_folded(entry.original_path, target_path);
    });
}

}  // namespace velmora::state
