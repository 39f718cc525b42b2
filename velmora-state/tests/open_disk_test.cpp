/*
 * Checks how an open disk is set up, either new or from a loaded state, and the small queries on
 * it. Opening may renumber snapshots and derives two baselines, one from the current file table
 * and one from the newest snapshot's tree. The remaining tests change the handle's table, trash or
 * local folder directly and then ask for numbers, paths, sizes or flags.
 */
#include <gtest/gtest.h>

#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/delta_replay.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "stored_disk.hpp"
#include "table_fixtures.hpp"

namespace velmora::state::open_disk_test {
namespace {

using testing::file_node;
using testing::filled_key;
using testing::put_file;

DiskId disk_id() {
    DiskId id;
    id.bytes.fill(0x22);
    return id;
}

// The store is new and empty; the state is handed over already loaded, so a test describes a
// stored disk just by filling in a DiskState.
OpenDisk open_loaded(DiskState state) {
    return open_disk_handle(filled_key(0x42), disk_id(), std::make_shared<storage::MemoryStore>(),
                            {}, 4, 2, std::move(state));
}

// Sets only the number and the time, the two values that ordering and numbering are tested on.
SnapshotRecord snapshot_at(std::uint64_t seq, std::uint64_t created_at) {
    SnapshotRecord record;
    record.seq = seq;
    record.created_at = created_at;
    return record;
}

TEST(OpenDiskTest, ANewDiskStartsEmptyAndStoresItsWholeStateFirst) {
    // No store is passed, as nothing in this test reads or writes objects.
    const OpenDisk disk = create_disk_handle(filled_key(0x42), disk_id(), nullptr, {}, 4, 2);
    EXPECT_EQ(disk.root_key->view()[0], 0x42);
    // A table without files still holds one inode, the root.
    EXPECT_EQ(disk.fat.inodes().size(), 1u);
    EXPECT_EQ(disk.next_snapshot_seq, 1u);
    EXPECT_EQ(disk.journal_counter, 0u);
    EXPECT_EQ(disk.format_version, 3);
    EXPECT_TRUE(disk.chunk_keys_masked);
    EXPECT_TRUE(disk.stage_through_cache);
    EXPECT_TRUE(disk.full_state_due);
    EXPECT_FALSE(disk.offline);
    EXPECT_EQ(disk.plain_cache->stats().max_bytes, kPlainCacheBytes);
    EXPECT_FALSE(disk.auth_revoked->load());
    // The average is 1 MiB, with the minimum a quarter of it and the maximum four times as much.
    const auto params = chunker_params(disk);
    EXPECT_EQ(params.min_size, 262144u);
    EXPECT_EQ(params.avg_size, 1048576u);
    EXPECT_EQ(params.max_size, 4194304u);
}

TEST(OpenDiskTest, SnapshotsWithoutUsableNumbersAreNumberedByTime) {
    DiskState state;
    state.fat = fat_to_stored(new_file_table());
    // The numbers 5, 0 and 7 do not follow the times, and the next number 2 is already passed.
    // Sorted by time as 10, 20, 30 the snapshots become 1, 2, 3, and the next is 4.
    state.snapshots = {snapshot_at(5, 30), snapshot_at(0, 10), snapshot_at(7, 20)};
    state.next_snapshot_seq = 2;
    const OpenDisk disk = open_loaded(std::move(state));
    ASSERT_EQ(disk.snapshots.size(), 3u);
    EXPECT_EQ(disk.snapshots[0].created_at, 10u);
    EXPECT_EQ(disk.snapshots[0].seq, 1u);
    EXPECT_EQ(disk.snapshots[2].created_at, 30u);
    EXPECT_EQ(disk.snapshots[2].seq, 3u);
    EXPECT_EQ(disk.next_snapshot_seq, 4u);
    // Renumbering alone does not make a full state due.
    EXPECT_FALSE(disk.full_state_due);
}

TEST(OpenDiskTest, TheSnapshotBaselineIsTheNewestSnapshotsTree) {
    OpenDisk live = create_disk_handle(filled_key(1), disk_id(), nullptr, {}, 4, 2);
    put_file(live, "old.txt", 1);
    DiskState state;
    state.fat = fat_to_stored(live.fat);
    SnapshotRecord older = snapshot_at(1, 10);
    // Each digest is taken between two additions, so the older snapshot sees one file, the newer
    // two, and the live table three.
    older.snapshot = map_digest(live.fat);
    put_file(live, "new.txt", 2);
    SnapshotRecord newer = snapshot_at(2, 20);
    newer.snapshot = map_digest(live.fat);
    put_file(live, "after.txt", 3);
    state.fat = fat_to_stored(live.fat);
    // Listed newest first, so simply taking the last record would give a baseline of one file
    // instead of two.
    state.snapshots = {newer, older};

    const OpenDisk disk = open_loaded(std::move(state));
    EXPECT_EQ(disk.change_baseline.size(), 3u);
    EXPECT_EQ(disk.snapshot_baseline.size(), 2u);
}

TEST(OpenDiskTest, InodeNumbersAndStoredSpellingsComeFromTheFileTable) {
    OpenDisk disk = create_disk_handle(filled_key(1), disk_id(), nullptr, {}, 4, 2);
    ASSERT_TRUE(disk.fat.fat_create_at_path("Docs"));
    put_file(disk, "Docs/Report.txt", 1);
    // The root and "Docs" were there first, so the file has the third number.
    EXPECT_EQ(lookup_inode_number(disk, "Docs/Report.txt"), 3u);
    // The answer uses the stored spelling, with a leading slash and the doubled slash reduced to
    // one.
    EXPECT_EQ(fat_dir_entry(disk, "Docs//Report.txt"), "/Docs/Report.txt");
    const auto missing = lookup_inode_number(disk, "Docs/none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), CoreError::from_fat(FatError::NotFound));
}

TEST(OpenDiskTest, ATrashEntrySizeCountsTheFilesUnderItsInode) {
    OpenDisk disk = create_disk_handle(filled_key(1), disk_id(), nullptr, {}, 4, 2);
    ASSERT_TRUE(disk.fat.fat_create_at_path("a"));
    ASSERT_TRUE(disk.fat.fat_update_node("a/x", file_node({1}, 100)));
    ASSERT_TRUE(disk.fat.fat_update_node("a/y", file_node({2}, 20)));
    const InodeId folder = *disk.fat.fat_resolve_path("a");
    // The entry refers to the folder only by inode; its size is summed from the files below it at
    // the time of asking, 100 + 20 = 120.
    disk.trash.push_back(TrashEntry{.id = 7,
                                    .original_path = "a",
                                    .kind = EntryKind::Folder,
                                    .inode = folder,
                                    .deleted_at = 0});
    EXPECT_EQ(trash_entry_size(disk, 7), 120u);
    // An unknown id counts as size 0 and is not an error.
    EXPECT_EQ(trash_entry_size(disk, 8), 0u);
    EXPECT_EQ(trash_entries_clone(disk), disk.trash);
}

TEST(OpenDiskTest, UnpublishedChangesAreWhatTheLocalFolderHolds) {
    const storage::testing::TempFolder folder;
    OpenDisk disk = create_disk_handle(filled_key(1), disk_id(), nullptr, {}, 4, 2);
    EXPECT_FALSE(has_unpublished_changes(disk));
    // Neither a disk without a local folder nor one whose folder is empty has unpublished changes;
    // it takes a state file in the folder.
    disk.local_state = std::make_shared<LocalStateDir>(LocalStateDir{folder.path()});
    EXPECT_FALSE(has_unpublished_changes(disk));
    ASSERT_FALSE(write_state_file(*disk.local_state, std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(has_unpublished_changes(disk));
}

TEST(OpenDiskTest, MarkingAuthorizationRevokedSharesTheFlag) {
    OpenDisk disk = create_disk_handle(filled_key(1), disk_id(), nullptr, {}, 4, 2);
    const auto flag = mark_auth_revoked(disk);
    EXPECT_TRUE(flag->load());
    // Both are the same shared flag, not a copy, so whoever holds the returned pointer sees later
    // changes too.
    EXPECT_EQ(flag, disk.auth_revoked);
}

}  // namespace
}  // namespace velmora::state::open_disk_test
