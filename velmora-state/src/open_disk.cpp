/*
 * Builds the in-memory handle of a disk, either from a loaded state or as a new empty disk, and
 * offers small queries and updates on it. Both ways go through one helper that sets the identity,
 * keys, stores and shared objects; a loaded disk then takes over the stored tables and gets its
 * baselines computed from them. The remaining functions read the handle or keep several of its
 * fields in step.
 */
#include <algorithm>
#include <velmora/state/delta_replay.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/snapshot_numbering.hpp>

namespace velmora::state {

namespace {

// Sets what loaded and new disks have in common. The plain cache and the revocation flag are
// created here, so code that is given a handle from either path can use them without a null check.
OpenDisk empty_handle(FileTable table, std::shared_ptr<const crypto::LockedKey> root_key,
                      const DiskId& disk_id, std::shared_ptr<storage::BlobStore> record_store,
                      BackendList backends, std::uint8_t data_count, std::uint8_t parity_count) {
    OpenDisk disk(std::move(table));
    disk.disk_id = disk_id;
    attach_root_key(disk, std::move(root_key));
    disk.record_store = std::move(record_store);
    disk.backends = std::move(backends);
    disk.data_count = data_count;
    disk.parity_count = parity_count;
    disk.plain_cache = std::make_shared<PlainChunkCache>();
    disk.auth_revoked = std::make_shared<std::atomic<bool>>(false);
    return disk;
}

// The newest snapshot by creation time; on equal times the later one in the list.
const SnapshotRecord* newest_snapshot(const std::vector<SnapshotRecord>& snapshots) {
    const SnapshotRecord* newest = nullptr;
    for (const SnapshotRecord& record : snapshots) {
        // Using >= lets a later entry win a tie: with creation times 5, 9, 9 the third record is
        // chosen. An empty list gives null.
        if (newest == nullptr || record.created_at >= newest->created_at) newest = &record;
    }
    return newest;
}

}  // namespace

OpenDisk open_disk_handle(crypto::LockedKey root_key, const DiskId& disk_id,
                          std::shared_ptr<storage::BlobStore> record_store, BackendList backends,
                          std::uint8_t data_count, std::uint8_t parity_count, DiskState loaded) {
    OpenDisk disk =
        empty_handle(fat_from_stored(std::move(loaded.fat)),
                     std::make_shared<const crypto::LockedKey>(std::move(root_key)), disk_id,
                     std::move(record_store), std::move(backends), data_count, parity_count);
    disk.placement = std::move(loaded.placement);
    disk.inode_versions = std::move(loaded.inode_versions);
    disk.trash = std::move(loaded.trash);
    disk.snapshots = std::move(loaded.snapshots);
    disk.size_history = std::move(loaded.size_history);
    disk.chunk_keys_masked = loaded.chunk_keys_masked;
    // Runs after the snapshots have moved into the disk, because it works on that list and returns
    // the next number to use.
    disk.next_snapshot_seq = number_loaded_snapshots(disk.snapshots, loaded.next_snapshot_seq);
    // The baselines are read from the disk's own file table, so the table has to be in place
    // first.
    disk.change_baseline = fat_file_paths(disk.fat);
    const SnapshotRecord* newest = newest_snapshot(disk.snapshots);
    // Without a snapshot, the paths just loaded serve as the baseline, so the comparison starts
    // from the current content.
    disk.snapshot_baseline =
        newest ? snapshot_file_paths(disk.fat, newest->snapshot) : disk.change_baseline;
    return disk;
}

OpenDisk create_disk_handle(crypto::LockedKey root_key, const DiskId& disk_id,
                            std::shared_ptr<storage::BlobStore> record_store, BackendList backends,
                            std::uint8_t data_count, std::uint8_t parity_count) {
    // The caller's key is released with this call; the disk keeps its own locked copy.
    auto copy = std::make_shared<const crypto::LockedKey>(crypto::lock_key_copy(root_key.view()));
    OpenDisk disk =
        empty_handle(new_file_table(), std::move(copy), disk_id, std::move(record_store),
                     std::move(backends), data_count, parity_count);
    disk.full_state_due = true;
    return disk;
}

storage::ChunkerParams chunker_params(const OpenDisk& disk) {
    return {.min_size = disk.chunk_min, .avg_size = disk.chunk_avg, .max_size = disk.chunk_max};
}

// Placements made here must go through this function, because it updates three records together. A
// repeated id replaces its placement entry but is appended to placements_since_seal again, so that
// list can hold duplicates.
void place_chunk_here(OpenDisk& disk, const Hash& id, storage::PlacementEntry entry) {
    disk.placement.insert_or_assign(id, std::move(entry));
    disk.placements_since_seal.push_back(id);
    disk.placed_since_stored.insert(id);
}

// True for a chunk that has a placement but was not placed through place_chunk_here since the set
// was last emptied, such as one that came with the loaded state. An unknown chunk gives false.
bool placed_elsewhere(const OpenDisk& disk, const Hash& id) {
    return disk.placement.contains(id) && !disk.placed_since_stored.contains(id);
}

// Returns a copy, so the caller can keep the entry while the placement map changes.
std::optional<storage::PlacementEntry> placement_copy(const OpenDisk& disk, const Hash& chunk) {
    const auto found = disk.placement.find(chunk);
    if (found == disk.placement.end()) return std::nullopt;
    return found->second;
}

std::expected<std::uint64_t, CoreError> lookup_inode_number(const OpenDisk& disk,
                                                            std::string_view path) {
    const auto inode = disk.fat.fat_resolve_path(path);
    if (!inode) return std::unexpected(CoreError::from_fat(inode.error()));
    return static_cast<std::uint64_t>(inode->number());
}

std::expected<std::string, CoreError> fat_dir_entry(const OpenDisk& disk, std::string_view path) {
    auto spelled = disk.fat.fat_canonical_path(path);
    if (!spelled) return std::unexpected(CoreError::from_fat(spelled.error()));
    return std::move(*spelled);
}

std::vector<TrashEntry> trash_entries_clone(const OpenDisk& disk) {
    return disk.trash;
}

// An unknown id gives 0, the same as an entry without content, so the result does not show whether
// the entry exists.
std::uint64_t trash_entry_size(const OpenDisk& disk, u128 trash_id) {
    const auto entry = std::ranges::find(disk.trash, trash_id, &TrashEntry::id);
    return entry == disk.trash.end() ? 0 : disk.fat.fat_subtree_size(entry->inode);
}

// A disk without a local state folder reports false. Otherwise either the state file or the
// unpublished marker is enough.
bool has_unpublished_changes(const OpenDisk& disk) {
    return disk.local_state && local_state_present(*disk.local_state);
}

void clear_cache_if_any(const OpenDisk& disk) {
    if (disk.chunk_cache) cache_clear(*disk.chunk_cache);
}

// Returns the same shared flag that it sets, so the caller can go on watching or passing it after
// the disk handle is gone.
std::shared_ptr<std::atomic<bool>> mark_auth_revoked(OpenDisk& disk) {
    disk.auth_revoked->store(true);
    return disk.auth_revoked;
}

// Makes a separate locked copy of the same key bytes; nothing is derived, and the caller's key is
// left as it was.
crypto::LockedKey space_master_key(const crypto::LockedKey& master_key) {
    return crypto::lock_key_copy(master_key.view());
}

}  // namespace velmora::state
