/*
 * Checks that finish_file_node marks an incomplete file as complete under its old inode with its
 * content kept, and that it succeeds without a change when there is nothing to finish.
 */
#include <gtest/gtest.h>

#include <velmora/state/delta_replay.hpp>
#include <velmora/state/file_completion.hpp>

#include "disk_samples.hpp"
#include "table_fixtures.hpp"

namespace velmora::state::file_completion_test {
namespace {

using testing::file_node;

TEST(FileCompletionTest, IncompleteFileBecomesCompleteWithItsContent) {
    OpenDisk disk = testing::empty_disk();
    const InodeId inode = *disk.fat.fat_update_node("open.txt", file_node({1, 2}, 30, false));
    ASSERT_TRUE(finish_file_node(disk, "open.txt"));
    EXPECT_EQ(disk.fat.fat_resolve_path("open.txt"), inode);
    EXPECT_EQ(**disk.fat.resolve_path_node("open.txt"), file_node({1, 2}, 30, true));
}

TEST(FileCompletionTest, CompleteOrMissingFilesChangeNothing) {
    OpenDisk disk = testing::empty_disk();
    ASSERT_TRUE(disk.fat.fat_update_node("done.txt", file_node({1}, 1, true)));
    ASSERT_TRUE(disk.fat.fat_create_at_path("folder"));
    // The setup above leaves its own pending marks. With those cleared, whatever is pending at the
    // end can only come from finish_file_node.
    clear_fat_pending(disk.fat);
    for (const char* path : {"done.txt", "missing", "folder"}) {
        EXPECT_TRUE(finish_file_node(disk, path)) << path;
    }
    EXPECT_TRUE(disk.fat.pending_nodes().empty());
    EXPECT_TRUE(disk.fat.pending_inodes().empty());
}

}  // namespace
}  // namespace velmora::state::file_completion_test
