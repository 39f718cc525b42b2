/*
 * Moves paths into the trash and back, deletes them outright, and keeps trashed content reachable
 * when the tree is rebuilt from a snapshot. Removing a path unlinks its name but records the inode
 * in a trash entry, so restoring is a matter of linking that inode again. The lookups of kind,
 * stored path and inode therefore have to come before the unlink. Another pass sorts out trash
 * entries that are technical files, empty files or blocked by a path in use.
 */
#include <algorithm>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/noise_file.hpp>
#include <velmora/state/restore_name.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/state/trash.hpp>

namespace velmora::state {

namespace {

// One above the largest id in the list: ids 3 and 7 give 8, and an empty list gives 1.
u128 next_trash_id(const std::vector<TrashEntry>& trash) {
    u128 largest = 0;
    for (const TrashEntry& entry : trash) {
        largest = std::max(largest, entry.id);
    }
    return largest + 1;
}

bool resolves(const OpenDisk& disk, std::string_view path) {
    return disk.fat.fat_entry_kind(path).has_value();
}

std::string free_restore_path(const OpenDisk& disk, std::string_view original_path) {
    // Attempts count up from 1 until a candidate does not resolve; the loop has no other end.
    for (std::uint64_t attempt = 1;; ++attempt) {
        std::string candidate = restored_path_candidate(original_path, attempt);
        if (!resolves(disk, candidate)) {
            return candidate;
        }
    }
}

// Picks where a trashed entry goes back: its old path when free, a free variant when taken, or the
// old path after unlinking its present holder if `replace` is set. Only that last case changes the
// disk.
std::expected<std::string, CoreError> restore_target(OpenDisk& disk, const TrashEntry& entry,
                                                     bool replace) {
    if (!resolves(disk, entry.original_path)) {
        return entry.original_path;
    }
    if (!replace) {
        return free_restore_path(disk, entry.original_path);
    }
    if (auto unlinked = disk.fat.fat_unlink_path(entry.original_path); !unlinked) {
        return std::unexpected(CoreError::from_fat(unlinked.error()));
    }
    return entry.original_path;
}

std::expected<InodeId, CoreError> unlink_resolved(OpenDisk& disk, std::string_view path) {
    // The inode has to be read first, since after the unlink the path no longer leads to it, and
    // the version record needs both.
    const auto inode = disk.fat.fat_resolve_path(path);
    if (!inode) {
        return std::unexpected(CoreError::from_fat(inode.error()));
    }
    if (auto unlinked = disk.fat.fat_unlink_path(path); !unlinked) {
        return std::unexpected(CoreError::from_fat(unlinked.error()));
    }
    remember_versioned_path(disk, path, *inode);
    return *inode;
}

using Bindings = std::vector<std::pair<InodeId, Hash>>;

// The bindings of every trash entry's inode and of everything below it.
Bindings trash_bindings(const OpenDisk& disk) {
    Bindings held;
    std::vector<InodeId> stack;
    for (const TrashEntry& entry : disk.trash) stack.push_back(entry.inode);
    while (!stack.empty()) {
        const InodeId inode = stack.back();
        stack.pop_back();
        const auto hash = disk.fat.fat_inode_entry(inode);
        // An unbound inode has nothing to hold, and its children are not looked for.
        if (!hash) continue;
        held.emplace_back(inode, *hash);
        if (const auto folder = disk.fat.fat_dir_map(inode)) {
            for (const auto& [name, child] : *folder) stack.push_back(child.inode);
        }
    }
    return held;
}

}  // namespace

void restore_snapshot_tree(OpenDisk& disk, const Snapshot& snapshot) {
    // Taken before the rebuild, which replaces the inode table and would drop bindings that only
    // the trash still needs.
    const Bindings held = trash_bindings(disk);
    build_snapshot_tree(disk.fat, snapshot);
    for (const auto& [inode, hash] : held) {
        // Where the snapshot binds the inode itself, its binding wins; the held one only fills a
        // gap.
        if (!disk.fat.fat_inode_entry(inode)) disk.fat.fat_bind_inode(inode, hash);
    }
}

std::expected<u128, CoreError> fat_remove_path(OpenDisk& disk, std::string_view path,
                                               std::uint64_t deleted_at) {
    const auto info = disk.fat.fat_entry_kind(path);
    if (!info) {
        return std::unexpected(CoreError::from_fat(info.error()));
    }
    // Read before the unlink, while the path still resolves. If it fails, the path is recorded as
    // the caller wrote it.
    auto stored_path = disk.fat.fat_canonical_path(path);
    std::string recorded = stored_path ? std::move(*stored_path) : std::string(path);
    const auto inode = unlink_resolved(disk, path);
    if (!inode) {
        return std::unexpected(inode.error());
    }
    const u128 id = next_trash_id(disk.trash);
    disk.trash.push_back(TrashEntry{id, std::move(recorded), info->kind, *inode, deleted_at});
    return id;
}

// Same unlink as above but with no trash entry, so `restore_trash_entry` has nothing to bring
// back.
std::expected<void, CoreError> fat_delete_path(OpenDisk& disk, std::string_view path) {
    const auto inode = unlink_resolved(disk, path);
    if (!inode) {
        return std::unexpected(inode.error());
    }
    return {};
}

std::expected<std::string, CoreError> restore_trash_entry(OpenDisk& disk, u128 trash_id,
                                                          bool replace) {
    const auto entry = std::ranges::find(disk.trash, trash_id, &TrashEntry::id);
    if (entry == disk.trash.end()) {
        return std::unexpected(CoreError(CoreError::Kind::TrashEntryNotFound));
    }
    auto target = restore_target(disk, *entry, replace);
    if (!target) {
        return std::unexpected(target.error());
    }
    // The entry leaves the trash only once the link has succeeded; a failed link returns with it
    // still listed.
    if (auto linked = disk.fat.fat_link_at_path(*target, entry->inode, entry->kind); !linked) {
        return std::unexpected(CoreError::from_fat(linked.error()));
    }
    disk.trash.erase(entry);
    return std::move(*target);
}

std::vector<TechnicalTrashEntry> trash_technical_entries(const OpenDisk& disk) {
    std::vector<TechnicalTrashEntry> listed;
    for (const TrashEntry& entry : disk.trash) {
        // The name test comes first, so a noise file is listed as technical whatever its size and
        // even if its path is taken.
        if (is_noise_file(entry.original_path)) {
            listed.push_back({entry.id, TrashCategory::TechnicalFile});
        } else if (entry.kind == EntryKind::Folder || disk.fat.fat_subtree_size(entry.inode) > 0) {
            // Folders and files with content are listed only when something now occupies their old
            // path; otherwise they stay out of the result.
            if (resolves(disk, entry.original_path)) {
                listed.push_back({entry.id, TrashCategory::PathInUse});
            }
        } else {
            listed.push_back({entry.id, TrashCategory::EmptyFile});
        }
    }
    return listed;
}

}  // namespace velmora::state
