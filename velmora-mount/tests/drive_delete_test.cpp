// Deletion as Windows does it through the drive: the opener marks the name (SetDelete), the
// Cleanup of its last handle carries the delete flag, Close follows.

#include <velmora/fs/tree_operations.hpp>

#include "drive_fixture.hpp"

namespace velmora::mount::drive_delete_test {
namespace {

using testing::DriveTest;
using winfsp::NtStatus;

// The file is marked through one handle while a second is open. The name has to survive the first
// close and go with the second, even though that second handle never asked for the delete.
TEST_F(DriveTest, DeleteHappensAtTheLastCleanupAndGoesToTheTrash) {
    make_file(u"\\report.docx", "quarterly");
    const auto first = drive_.open(u"\\report.docx", 0, winfsp::kDelete);
    const auto second = drive_.open(u"\\report.docx", 0, winfsp::kFileGenericRead);
    ASSERT_TRUE(first && second);
    dirty_->store(false);

    EXPECT_EQ(drive_.set_delete(first->handle, true), NtStatus::Success);
    drive_.close(first->handle);
    EXPECT_TRUE(exists(u"\\report.docx")) << "another handle is still open";
    drive_.close(second->handle);

    EXPECT_FALSE(exists(u"\\report.docx"));
    EXPECT_TRUE(dirty_->load());
    // Exactly one entry: the two closes together must trash the file once.
    ASSERT_EQ(state().disk.trash.size(), 1u);
    EXPECT_EQ(state().disk.trash.front().original_path, "/report.docx");
}

// The handle must keep following its own file. After the rename that file is at /b/f.txt, while a
// new and unrelated one takes the old path. A delete that went by the name used at the open would
// remove the wrong file.
TEST_F(DriveTest, DeleteOnCloseThroughAHandleWhoseFolderMovedTrashesThatFile) {
    make_folder(u"\\a");
    make_file(u"\\a\\f.txt", "moved");
    const auto doomed = drive_.open(u"\\a\\f.txt", 0, winfsp::kDelete);
    ASSERT_TRUE(doomed);
    const auto folder = drive_.open(u"\\a", winfsp::kFileDirectoryFile, winfsp::kDelete);
    ASSERT_TRUE(folder);
    ASSERT_EQ(drive_.rename(folder->handle, u"\\b", false), NtStatus::Success);
    drive_.close(folder->handle);
    make_folder(u"\\a");
    make_file(u"\\a\\f.txt", "unrelated");

    ASSERT_EQ(drive_.set_delete(doomed->handle, true), NtStatus::Success);
    drive_.close(doomed->handle);

    EXPECT_FALSE(exists(u"\\b\\f.txt"));
    EXPECT_EQ(content_of(u"\\a\\f.txt"), "unrelated");
    ASSERT_EQ(state().disk.trash.size(), 1u);
    // The trash records where the file was when it was deleted, not the path it was opened under.
    EXPECT_EQ(state().disk.trash.front().original_path, "/b/f.txt");
}

// A name starting with "~$" takes another path through the same steps: the file goes without a
// trash entry and is counted in `noise_removed_by_name`.
TEST_F(DriveTest, NoiseFilesAreDeletedOutright) {
    make_file(u"\\~$report.docx", "lock");
    const auto opened = drive_.open(u"\\~$report.docx", 0, winfsp::kDelete);
    ASSERT_TRUE(opened);
    ASSERT_EQ(drive_.set_delete(opened->handle, true), NtStatus::Success);
    drive_.close(opened->handle);
    EXPECT_FALSE(exists(u"\\~$report.docx"));
    EXPECT_TRUE(state().disk.trash.empty());
    EXPECT_EQ(state().noise_removed_by_name, 1u);
}

TEST_F(DriveTest, AFolderDeletedWithItsContentGoesToTheTrashWhole) {
    make_folder(u"\\Docs");
    make_file(u"\\Docs\\a.txt", "a");
    const auto opened = drive_.open(u"\\Docs", winfsp::kFileDirectoryFile, winfsp::kDelete);
    ASSERT_TRUE(opened);
    ASSERT_EQ(drive_.set_delete(opened->handle, true), NtStatus::Success);
    drive_.close(opened->handle);
    EXPECT_FALSE(exists(u"\\Docs\\a.txt"));
    EXPECT_FALSE(exists(u"\\Docs"));
    // One entry stands for the folder and the file inside it. The child gets none of its own.
    EXPECT_EQ(state().disk.trash.size(), 1u);
}

TEST_F(DriveTest, AFailedRemovalStillMarksTheStateChanged) {
    make_file(u"\\gone.txt", "x");
    winfsp::OpenFileInfo info;
    // This goes to the callbacks directly instead of through the dispatcher, so the test itself
    // issues the cleanup with its delete flag and then the close.
    auto context = callbacks_.open(u"\\gone.txt", 0, winfsp::kDelete, info);
    ASSERT_TRUE(context);
    {
        std::lock_guard lock(fs_->mutex);
        // Removing the file behind the open handle leaves the later cleanup with nothing to
        // delete. The scope releases the mutex before the callbacks run on the same state.
        ASSERT_TRUE(fs::fs_remove(state(), "/gone.txt"));
    }
    // Cleared after the direct removal, so that only the cleanup or the close can account for the
    // flag being set.
    dirty_->store(false);
    callbacks_.cleanup(**context, u"\\gone.txt", winfsp::kCleanupDelete);
    // The context is moved into the close, which must be its last use. The cleanup before it only
    // borrows it.
    callbacks_.close(std::move(*context));
    EXPECT_TRUE(dirty_->load());
}

}  // namespace
}  // namespace velmora::mount::drive_delete_test
