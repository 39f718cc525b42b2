/*
 * Gives five files one kept version each, takes four of them out of the tree, and checks that
 * pruning drops only the versions of the file nothing reaches any more. It also checks that
 * full_state_due is raised when something was dropped and left alone otherwise.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <velmora/engine/snapshots.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/trash.hpp>

#include "disk_samples.hpp"
#include "table_fixtures.hpp"

// Pruning the kept versions of a disk whose snapshot (taken by the engine) still holds a file.
namespace velmora::engine::version_pruning_test {
namespace {

Hash seeded(std::uint8_t seed) {
    Hash hash;
    hash.bytes.fill(seed);
    return hash;
}

class FileVersionsTest : public ::testing::Test {
  protected:
    state::OpenDisk disk = state::testing::empty_disk();
};

TEST_F(FileVersionsTest, PruningKeepsWhatTreeTrashSnapshotsAndRemovedPathsReach) {
    const InodeId live = *disk.fat.fat_update_node("live", state::testing::file_node({1}, 1));
    ASSERT_TRUE(disk.fat.fat_create_at_path("bin"));
    const InodeId trashed =
        *disk.fat.fat_update_node("bin/trashed", state::testing::file_node({2}, 2));
    const InodeId in_snapshot =
        *disk.fat.fat_update_node("snap", state::testing::file_node({3}, 3));
    const InodeId removed = *disk.fat.fat_update_node("removed", state::testing::file_node({4}, 4));
    const InodeId gone = *disk.fat.fat_update_node("gone", state::testing::file_node({5}, 5));
    for (const InodeId file : {live, trashed, in_snapshot, removed, gone}) {
        state::record_file_version(disk, file, seeded(1), 1);
    }
    // Taken while all five files are still in the tree; once snap is unlinked, this snapshot is
    // what keeps its version.
    ASSERT_TRUE(take_manual_snapshot(disk, "s", 10));
    ASSERT_TRUE(disk.fat.fat_unlink_path("snap"));
    // Removing the folder takes bin/trashed with it, so that file is reached through a trashed
    // folder.
    ASSERT_TRUE(state::fat_remove_path(disk, "bin", 11));
    ASSERT_TRUE(state::fat_delete_path(disk, "removed"));
    disk.snapshots.front().snapshot.inodes.erase(gone);  // only the snapshot still held it
    ASSERT_TRUE(disk.fat.fat_unlink_path("gone"));
    // Cleared so that a true value afterwards can only come from the pruning.
    disk.full_state_due = false;

    state::prune_versions(disk);
    EXPECT_TRUE(disk.full_state_due);
    for (const InodeId file : {live, trashed, in_snapshot, removed}) {
        EXPECT_TRUE(disk.inode_versions.contains(file))
            << static_cast<std::uint64_t>(file.number());
    }
    EXPECT_FALSE(disk.inode_versions.contains(gone));

    // The second pass finds nothing left to drop, so the flag must stay false.
    disk.full_state_due = false;
    state::prune_versions(disk);
    EXPECT_FALSE(disk.full_state_due);
    EXPECT_EQ(disk.inode_versions.size(), 4u);
}

}  // namespace
}  // namespace velmora::engine::version_pruning_test
