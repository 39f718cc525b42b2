/*
 * Checks before a restore that the content it would bring back can still be had, and refuses with
 * the path of the first file that cannot. Both entry points reduce their source, a trash entry or
 * a snapshot, to a list of paths and nodes and share one check. That check reads the newest stored
 * state and the release record once, then tests each chunk against them. Nothing is restored or
 * changed in the disk here.
 */
#include <algorithm>
#include <velmora/engine/disk_loader.hpp>
#include <velmora/engine/restore_check.hpp>
#include <velmora/state/reference_sets.hpp>
#include <velmora/state/snapshot_tree.hpp>

#include "release_record_store.hpp"
#include "released_chunk_recovery.hpp"

namespace velmora::engine {

namespace {

// Content a restore would bring back, under the path the user knows it by.
struct RestoredFile {
    // The path is used for the refusal alone; the content is found through the node hash.
    std::string path;
    Hash node;
};

// What the storages hold now, as far as this device can tell.
class StoredPlacements {
  public:
    static Task<StoredPlacements> read(const state::OpenDisk& disk) {
        StoredPlacements stored(disk);
        // When no newer state exists or it cannot be loaded, the disk's own placements are used
        // instead.
        if (auto newer = co_await load_newer_stored_state(disk); newer && *newer)
            stored.newer_ = std::move(**newer);
        // A record that cannot be read counts as empty, so an unreadable record does not by itself
        // block a restore.
        stored.releases_ = (co_await read_release_record(disk)).value_or(state::ReleaseRecord{});
        co_return stored;
    }

    // Tries the cheap lookups in memory first and the cached copy last, as that one must be read
    // and opened.
    [[nodiscard]] bool holds(const storage::ChunkRef& chunk) const {
        // A chunk placed since the last stored state cannot be expected in the newer state's
        // table, so it is accepted before that table is consulted.
        if (disk_->placed_since_stored.contains(chunk.id)) return true;
        const state::PlacementTable& placement = newer_ ? newer_->placement : disk_->placement;
        const auto entry = placement.find(chunk.id);
        // The record is asked about the placement as well as the id, and a placement it names
        // counts as gone even though the table still lists it.
        if (entry != placement.end() && !state::names_placement(releases_, chunk.id, entry->second))
            return true;
        // A released chunk still passes if the local cache has a copy that opens, since recovery
        // can upload it again.
        return held_copy(*disk_, chunk).has_value();
    }

  private:
    explicit StoredPlacements(const state::OpenDisk& disk) : disk_(&disk) {}

    // Points at the caller's disk, which must outlive this object.
    const state::OpenDisk* disk_;
    std::optional<state::OpenDisk> newer_;
    state::ReleaseRecord releases_;
};

Task<std::expected<void, state::CoreError>> check_files(const state::OpenDisk& disk,
                                                        const std::vector<RestoredFile>& files) {
    const StoredPlacements stored = co_await StoredPlacements::read(disk);
    for (const RestoredFile& file : files) {
        const auto node = disk.fat.fat_node_by_hash(file.node);
        // A hash with no node in the file table gives no chunks to test, so it is passed over.
        if (!node) continue;
        // A file without chunks passes, as there is nothing to miss.
        if (!std::ranges::all_of((*node)->chunks, [&](const storage::ChunkRef& chunk) {
                return stored.holds(chunk);
            }))
            co_return std::unexpected(released_content(file.path));
    }
    co_return std::expected<void, state::CoreError>{};
}

}  // namespace

Task<std::expected<void, state::CoreError>> check_trash_entry_restorable(
    const state::OpenDisk& disk, u128 trash_id) {
    const auto entry = std::ranges::find(disk.trash, trash_id, &state::TrashEntry::id);
    if (entry == disk.trash.end())
        co_return std::unexpected(state::CoreError(state::CoreError::Kind::TrashEntryNotFound));
    std::vector<RestoredFile> files;
    // The entry may cover a whole tree; whatever is reachable from its inode is checked, and a
    // refusal names the entry's original path rather than the inner file.
    for (const InodeId inode : state::fat_reachable_inodes(disk.fat, entry->inode)) {
        if (const auto node = disk.fat.fat_inode_entry(inode))
            files.push_back(RestoredFile{entry->original_path, *node});
    }
    co_return co_await check_files(disk, files);
}

Task<std::expected<void, state::CoreError>> check_snapshot_restorable(
    const state::OpenDisk& disk, const state::Snapshot& snapshot) {
    std::vector<RestoredFile> files;
    // Here each file carries its own path within the snapshot, so the refusal can name the very
    // file.
    for (auto& [inode, file] : state::snapshot_file_paths(disk.fat, snapshot))
        files.push_back(RestoredFile{std::move(file.path), file.node});
    co_return co_await check_files(disk, files);
}

}  // namespace velmora::engine
