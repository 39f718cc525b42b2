// Rename through an open context, with and without replacing the target.

#include "drive_fixture.hpp"

namespace velmora::mount {
namespace {

using testing::bytes_of;
using testing::DriveTest;
using winfsp::NtStatus;

TEST_F(DriveTest, RenameMovesTheNameAndTheOpenContextFollows) {
    const auto created = drive_.create(u"\\a.txt", 0, kReadWrite);
    ASSERT_TRUE(created);
    ASSERT_TRUE(drive_.write(created->handle, 0, bytes_of("moved")));
    dirty_->store(false);

    ASSERT_EQ(drive_.rename(created->handle, u"\\b.txt", false), NtStatus::Success);
    EXPECT_TRUE(dirty_->load());
    const auto info = drive_.get_file_info(created->handle);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->file_size, 5u);
    drive_.close(created->handle);

    EXPECT_FALSE(exists(u"\\a.txt"));
    EXPECT_EQ(content_of(u"\\b.txt"), "moved");
}

TEST_F(DriveTest, RenameOntoAnExistingNameNeedsReplace) {
    make_file(u"\\old.txt", "old");
    make_file(u"\\new.txt", "new");
    const auto opened = drive_.open(u"\\new.txt", 0, winfsp::kDelete);
    ASSERT_TRUE(opened);

    EXPECT_EQ(drive_.rename(opened->handle, u"\\old.txt", false), NtStatus::InvalidDeviceRequest);
    EXPECT_EQ(content_of(u"\\old.txt"), "old");
    EXPECT_EQ(content_of(u"\\new.txt"), "new");

    EXPECT_EQ(drive_.rename(opened->handle, u"\\old.txt", true), NtStatus::Success);
    drive_.close(opened->handle);
    EXPECT_EQ(content_of(u"\\old.txt"), "new");
    EXPECT_FALSE(exists(u"\\new.txt"));
}

TEST_F(DriveTest, RenamingAFolderMovesWhatIsInside) {
    make_folder(u"\\a");
    make_file(u"\\a\\x.txt", "inside");
    const auto folder = drive_.open(u"\\a", winfsp::kFileDirectoryFile, winfsp::kDelete);
    ASSERT_TRUE(folder);
    ASSERT_EQ(drive_.rename(folder->handle, u"\\b", false), NtStatus::Success);
    drive_.close(folder->handle);
    EXPECT_EQ(content_of(u"\\b\\x.txt"), "inside");
    EXPECT_FALSE(exists(u"\\a\\x.txt"));
}

TEST_F(DriveTest, NothingIsRenamedIntoOrOutOfTheVersionsFolder) {
    make_file(u"\\a.txt", "a");
    const auto opened = drive_.open(u"\\a.txt", 0, winfsp::kDelete);
    ASSERT_TRUE(opened);
    EXPECT_EQ(drive_.rename(opened->handle, u"\\.velmora-versioni\\a.txt", false),
              NtStatus::InvalidDeviceRequest);
    drive_.close(opened->handle);
    EXPECT_EQ(content_of(u"\\a.txt"), "a");
}

}  // namespace
}  // namespace velmora::mount
