/*
 * Checks small services on the disk state: marking it offline, marking its authorization as
 * revoked, and finding the snapshot that equals the current tree.
 */
#include <gtest/gtest.h>

#include <velmora/engine/went_offline.hpp>
#include <velmora/fs/disk_services.hpp>

#include "fs_fixtures.hpp"

namespace velmora::fs::disk_services_test {
namespace {

TEST(DiskServices, MarkOfflineSetsTheDiskAndTheProcessFlags) {
    FsState fs = testing::new_state();
    (void)engine::take_went_offline();
    mark_offline(fs);
    EXPECT_TRUE(fs.disk.offline);
    EXPECT_TRUE(engine::take_went_offline());
}

TEST(DiskServices, AuthRevokedReadsTheSharedFlag) {
    FsState fs = testing::new_state();
    EXPECT_FALSE(auth_revoked(fs));
    mark_auth_revoked(fs);
    EXPECT_TRUE(auth_revoked(fs));
}

TEST(DiskServices, StateMatchesSnapshotAnswersTheSnapshotsCreationTime) {
    FsState fs = testing::new_state();
    ASSERT_TRUE(fs.disk.fat.fat_update_node("/a", {.chunks = {}, .size = 0, .completo = true}));
    EXPECT_EQ(state_matches_snapshot(fs), std::nullopt);
    ASSERT_TRUE(snapshot_create_manual(fs, 1700000000, "prima"));
    EXPECT_EQ(state_matches_snapshot(fs), 1700000000u);
    // Any later change ends the match: with "/b" added, the tree no longer equals the snapshot.
    ASSERT_TRUE(fs.disk.fat.fat_update_node("/b", {.chunks = {}, .size = 0, .completo = true}));
    EXPECT_EQ(state_matches_snapshot(fs), std::nullopt);
}

}  // namespace
}  // namespace velmora::fs::disk_services_test
