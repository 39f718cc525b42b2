#include <algorithm>
#include <string>
#include <unordered_set>
#include <velmora/engine/disk_loader.hpp>
#include <velmora/engine/stored_state_follow.hpp>
#include <velmora/state/snapshot_numbering.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/state/stored_lists.hpp>

#include "release_record_store.hpp"
#include "released_chunk_recovery.hpp"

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

// The files of the live tree whose path or content differ from the stored tree's.
state::FilePathMap own_files_of(const state::FilePathMap& base, const state::FilePathMap& live) {
    state::FilePathMap own;
    for (const auto& [inode, now] : live) {
        const auto was = base.find(inode);
        if (was == base.end() || was->second != now) own.emplace(inode, now);
    }
    return own;
}

std::expected<void, state::FatError> write_own_files(const state::FilePathMap& own_files,
                                                     const state::FileTable& own,
                                                     state::FileTable& newer) {
    for (const auto& [inode, now] : own_files) {
        const auto node = own.fat_node_by_hash(now.node);
        if (!node) return std::unexpected(node.error());
        if (auto made = create_parent_folders(newer, now.path); !made) return made;
        if (const auto written = newer.fat_update_node(now.path, **node); !written)
            return std::unexpected(written.error());
    }
    return {};
}

template <class List, class Item>
bool contains(const List& list, const Item& item) {
    return std::ranges::find(list, item) != list.end();
}

// A name at the root that `table` does not hold, where a copied entry is put together.
std::string scratch_path(const state::FileTable& table) {
    for (std::uint64_t n = 0;; ++n) {
        std::string path = ".velmora-unione-" + std::to_string(n);
        if (!table.fat_resolve_path(path)) return path;
    }
}

// Rebuilds the entry `inode` of `from` at `path` in `to` under inodes of `to`: a file's node, or
// a folder with everything below it.
std::expected<InodeId, state::FatError> copy_entry(const state::FileTable& from, InodeId inode,
                                                   state::EntryKind kind, state::FileTable& to,
                                                   const std::string& path) {
    if (kind == state::EntryKind::File) {
        const auto hash = from.fat_inode_entry(inode);
        if (!hash) return std::unexpected(state::FatError::CorruptStructure);
        const auto node = from.fat_node_by_hash(*hash);
        if (!node) return std::unexpected(node.error());
        return to.fat_update_node(path, **node);
    }
    auto folder = to.fat_create_at_path(path);
    if (!folder) return folder;
    const auto children = from.fat_dir_map(inode);
    if (!children) return std::unexpected(children.error());
    for (const auto& [name, child] : *children) {
        const auto copied = copy_entry(from, child.inode, child.kind, to, path + "/" + name);
        if (!copied) return std::unexpected(copied.error());
    }
    return folder;
}

// The disk's trash entry carried into `newer` with its content, unlinked there as it is here.
std::expected<void, state::FatError> carry_trash_entry(const state::OpenDisk& disk,
                                                       const state::TrashEntry& entry,
                                                       state::OpenDisk& newer) {
    const std::string scratch = scratch_path(newer.fat);
    const auto inode = copy_entry(disk.fat, entry.inode, entry.kind, newer.fat, scratch);
    if (!inode) return std::unexpected(inode.error());
    if (auto unlinked = newer.fat.fat_unlink_path(scratch); !unlinked) return unlinked;
    u128 largest = 0;
    for (const state::TrashEntry& held : newer.trash) largest = std::max(largest, held.id);
    state::TrashEntry carried = entry;
    carried.id = largest + 1;
    carried.inode = *inode;
    newer.trash.push_back(std::move(carried));
    return {};
}

// What this device put into or took out of the trash since its stored state, done again on the
// newer one; what the other device did to the trash stays.
std::expected<void, state::FatError> merge_own_trash(const state::OpenDisk& disk,
                                                     state::OpenDisk& newer) {
    const std::vector<state::TrashEntry>& base = disk.stored_lists.trash;
    std::erase_if(newer.trash, [&](const state::TrashEntry& entry) {
        return contains(base, entry) && !contains(disk.trash, entry);
    });
    for (const state::TrashEntry& entry : disk.trash) {
        if (contains(base, entry) || contains(newer.trash, entry)) continue;
        if (auto carried = carry_trash_entry(disk, entry, newer); !carried) return carried;
    }
    return {};
}

bool holds_snapshot(const std::vector<state::SnapshotRecord>& snapshots,
                    const state::SnapshotKey& key) {
    return std::ranges::any_of(snapshots, [&](const state::SnapshotRecord& record) {
        return state::snapshot_key(record) == key;
    });
}

// The same for the restore points: one made here is added with the nodes of its tree (under a
// new number when the other device used its own), one removed here goes.
void merge_own_snapshots(const state::OpenDisk& disk, state::OpenDisk& newer) {
    const std::vector<state::SnapshotKey>& base = disk.stored_lists.snapshots;
    std::erase_if(newer.snapshots, [&](const state::SnapshotRecord& record) {
        const state::SnapshotKey key = state::snapshot_key(record);
        return contains(base, key) && !holds_snapshot(disk.snapshots, key);
    });
    newer.next_snapshot_seq = std::max(newer.next_snapshot_seq, disk.next_snapshot_seq);
    const state::NodeMap& nodes = disk.fat.nodes();
    for (const state::SnapshotRecord& record : disk.snapshots) {
        const state::SnapshotKey key = state::snapshot_key(record);
        if (contains(base, key) || holds_snapshot(newer.snapshots, key)) continue;
        for (const auto& [inode, hash] : record.snapshot.inodes) {
            if (const auto node = nodes.find(hash); node != nodes.end())
                newer.fat.fat_put_node(node->second);
        }
        state::SnapshotRecord carried = record;
        if (std::ranges::find(newer.snapshots, record.seq, &state::SnapshotRecord::seq) !=
            newer.snapshots.end()) {
            carried.seq = newer.next_snapshot_seq;
            newer.next_snapshot_seq = state::following_snapshot_seq(carried.seq);
        }
        newer.snapshots.push_back(std::move(carried));
    }
}

// The newer state's placements, with those this device made since its stored state in place:
// an entry of that stored state the newer one lacks was released by another device.
void merge_own_placements(const state::OpenDisk& disk, state::OpenDisk& newer) {
    for (const Hash& id : disk.placed_since_stored) {
        if (const auto entry = disk.placement.find(id); entry != disk.placement.end())
            newer.placement.insert_or_assign(id, entry->second);
    }
}

// The newer state's fields in place of the disk's; the disk's handles and working sets stay.
void take_newer_state(state::OpenDisk& disk, state::OpenDisk newer) {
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
    disk.stored_lists = std::move(newer.stored_lists);
    disk.format_version = newer.format_version;
    disk.journal_generation = newer.journal_generation;
    disk.journal_counter = newer.journal_counter;
    disk.journal_unreadable = newer.journal_unreadable;
    disk.stored_state_hash = newer.stored_state_hash;
    disk.journal_tip = newer.journal_tip;
    disk.own_journal_entries.clear();
    disk.stored_state_tag = newer.stored_state_tag;
    disk.stored_witness_hash = newer.stored_witness_hash;
    // Own changes now sit in the table unjournaled: only a full state carries them.
    disk.full_state_due = true;
}

// The chunks `disk` takes for placed that `placement` lacks: another device released them.
std::unordered_set<Hash> placed_here_only(const state::OpenDisk& disk,
                                          const state::PlacementTable& placement) {
    std::unordered_set<Hash> released;
    for (const auto& [id, entry] : disk.placement) {
        if (!placement.contains(id)) released.insert(id);
    }
    return released;
}

Task<std::expected<void, state::CoreError>> take_newer_stored_state(
    state::OpenDisk& disk, state::OpenDisk& newer, const state::ReleaseRecord& releases) {
    newer.fat.set_case_insensitive(disk.fat.case_insensitive());
    const state::FilePathMap live = state::fat_file_paths(disk.fat);
    const state::FilePathMap own_files = own_files_of(disk.stored_tree, live);
    unlink_own_removals(disk.stored_tree, live, newer.fat);
    if (const auto written = write_own_files(own_files, disk.fat, newer.fat); !written)
        co_return std::unexpected(state::CoreError::from_fat(written.error()));
    if (const auto trash = merge_own_trash(disk, newer); !trash)
        co_return std::unexpected(state::CoreError::from_fat(trash.error()));
    merge_own_snapshots(disk, newer);
    merge_own_placements(disk, newer);
    std::unordered_set<Hash> released = placed_here_only(disk, newer.placement);
    for (const Hash& id : state::drop_released_placements(newer.placement, releases))
        released.insert(id);
    co_await recover_released_chunks(disk, newer.fat, released, newer.placement);
    take_newer_state(disk, std::move(newer));
    co_return std::expected<void, state::CoreError>{};
}

}  // namespace

Task<std::expected<void, state::CoreError>> follow_newer_stored_state(state::OpenDisk& disk) {
    auto loaded = co_await load_newer_stored_state(disk);
    if (!loaded) co_return std::unexpected(loaded.error());
    // A disk that never stored nor loaded a state places nothing a release could have named.
    if (!*loaded && disk.stored_state_hash == crypto::Digest{})
        co_return std::expected<void, state::CoreError>{};
    // A record that cannot be read leaves the placements as they are, as an unreadable state
    // leaves the disk.
    const state::ReleaseRecord releases =
        (co_await read_release_record(disk)).value_or(state::ReleaseRecord{});
    if (*loaded) co_return co_await take_newer_stored_state(disk, **loaded, releases);
    (void)co_await take_back_recorded_releases(disk, releases);
    co_return std::expected<void, state::CoreError>{};
}

Task<std::expected<void, state::CoreError>> follow_before_commit(state::OpenDisk& disk,
                                                                 CommitMode mode) {
    if (!commit_seals_full_state(disk, mode)) {
        // An entry written over another device's entries would break the chain a reader
        // follows: the save becomes a whole state that follows theirs.
        const bool moved_on = co_await journal_moved_on(disk, OwnEntries::Newest);
        if (!moved_on) co_return std::expected<void, state::CoreError>{};
        disk.full_state_due = true;
    }
    co_return co_await follow_newer_stored_state(disk);
}

}  // namespace velmora::engine
