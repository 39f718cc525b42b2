#include <velmora/engine/disk_loader.hpp>
#include <velmora/engine/stored_state_follow.hpp>
#include <velmora/state/snapshot_tree.hpp>

namespace velmora::engine {

namespace {

// Whether `path` in the table still names a file bound to `node`.
bool holds_file(const state::FileTable& table, const std::string& path, const Hash& node) {
    const auto inode = table.fat_resolve_path(path);
    if (!inode) return false;
    const auto bound = table.fat_inode_entry(*inode);
    return bound && *bound == node;
}

std::expected<void, state::FatError> create_parent_folders(state::FileTable& table,
                                                           const std::string& path) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        const auto found = table.fat_resolve_path(folder);
        if (found) continue;
        if (found.error() != state::FatError::NotFound) return std::unexpected(found.error());
        if (const auto made = table.fat_create_at_path(folder); !made)
            return std::unexpected(made.error());
    }
    return {};
}

// Removes from `newer` what this device removed or moved away, unless the other device changed it.
void unlink_own_removals(const state::FilePathMap& base, const state::FilePathMap& live,
                         state::FileTable& newer) {
    for (const auto& [inode, was] : base) {
        const auto now = live.find(inode);
        if (now != live.end() && now->second.path == was.path) continue;
        if (holds_file(newer, was.path, was.node)) (void)newer.fat_unlink_path(was.path);
    }
}

std::expected<void, state::FatError> write_own_files(const state::FilePathMap& base,
                                                     const state::FilePathMap& live,
                                                     const state::FileTable& own,
                                                     state::FileTable& newer) {
    for (const auto& [inode, now] : live) {
        const auto was = base.find(inode);
        if (was != base.end() && was->second == now) continue;
        const auto node = own.fat_node_by_hash(now.node);
        if (!node) return std::unexpected(node.error());
        if (auto made = create_parent_folders(newer, now.path); !made) return made;
        if (const auto written = newer.fat_update_node(now.path, **node); !written)
            return std::unexpected(written.error());
    }
    return {};
}

// The newer state's fields in place of the disk's; the disk's handles and working sets stay.
void take_newer_state(state::OpenDisk& disk, state::OpenDisk newer) {
    for (auto& [id, entry] : disk.placement) newer.placement.try_emplace(id, std::move(entry));
    disk.fat = std::move(newer.fat);
    disk.placement = std::move(newer.placement);
    disk.trash = std::move(newer.trash);
    disk.snapshots = std::move(newer.snapshots);
    disk.next_snapshot_seq = newer.next_snapshot_seq;
    disk.size_history = std::move(newer.size_history);
    disk.inode_versions = std::move(newer.inode_versions);
    disk.chunk_keys_masked = newer.chunk_keys_masked;
    disk.snapshot_baseline = std::move(newer.snapshot_baseline);
    disk.change_baseline = std::move(newer.change_baseline);
    disk.stored_tree = std::move(newer.stored_tree);
    disk.format_version = newer.format_version;
    disk.journal_generation = newer.journal_generation;
    disk.journal_counter = newer.journal_counter;
    // Own changes now sit in the table unjournaled: only a full state carries them.
    disk.full_state_due = true;
}

}  // namespace

Task<std::expected<void, state::CoreError>> follow_newer_stored_state(state::OpenDisk& disk) {
    auto loaded = co_await load_newer_stored_state(disk);
    if (!loaded) co_return std::unexpected(loaded.error());
    if (!*loaded) co_return std::expected<void, state::CoreError>{};
    state::OpenDisk& newer = **loaded;
    newer.fat.set_case_insensitive(disk.fat.case_insensitive());
    const state::FilePathMap live = state::fat_file_paths(disk.fat);
    unlink_own_removals(disk.stored_tree, live, newer.fat);
    if (const auto written = write_own_files(disk.stored_tree, live, disk.fat, newer.fat); !written)
        co_return std::unexpected(state::CoreError::from_fat(written.error()));
    take_newer_state(disk, std::move(newer));
    co_return std::expected<void, state::CoreError>{};
}

Task<std::expected<void, state::CoreError>> follow_before_commit(state::OpenDisk& disk,
                                                                 CommitMode mode) {
    if (!commit_seals_full_state(disk, mode)) co_return std::expected<void, state::CoreError>{};
    co_return co_await follow_newer_stored_state(disk);
}

}  // namespace velmora::engine
