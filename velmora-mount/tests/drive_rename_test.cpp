// Rename through an open context, with and without replacing the target.

#include "drive_fixture.hpp"

namespace velmora::mount::drive_rename_test {
namespace {

using testing::bytes_of;
using testing::DriveTest;
using winfsp::NtStatus;

// The rename goes through the handle that created the file, and the same handle then answers for
// the file under its new name.
TEST_F(DriveTest, RenameMovesTheNameAndTheOpenContextFollows) {
    const auto created = drive_.create(u"\\a.txt", 0, kReadWrite);
    ASSERT_TRUE(created);
    ASSERT_TRUE(drive_.write(created->handle, 0, bytes_of("moved")));
    // Cleared after the create and the write, so that the flag found set below can only come from
    // the rename.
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

// Two contexts stay open, a file and a subfolder of \d, while other handles rename first the
// parent folder and then the file itself. Both contexts must reach their items at the new places,
// though neither took part in a rename.
TEST_F(DriveTest, EveryOpenFollowsRenamesMadeThroughOtherHandles) {
    make_folder(u"\\d");
    make_folder(u"\\d\\sub");
    const auto file = drive_.create(u"\\d\\f.txt", 0, kReadWrite);
    const auto folder = drive_.open(u"\\d\\sub", winfsp::kFileDirectoryFile, winfsp::kFileReadData);
    ASSERT_TRUE(file && folder);
    ASSERT_TRUE(drive_.write(file->handle, 0, bytes_of("one")));
    make_file(u"\\d\\sub\\x", "x");

    // This handle is opened with delete access alone, which is enough for the rename. It is closed
    // before the next step, so the later checks rest on the two older contexts.
    const auto mover = drive_.open(u"\\d", winfsp::kFileDirectoryFile, winfsp::kDelete);
    ASSERT_TRUE(mover);
    ASSERT_EQ(drive_.rename(mover->handle, u"\\e", false), NtStatus::Success);
    drive_.close(mover->handle);
    // The file is opened by its path under \e, which already shows that the folder's rename
    // carried its content along. After this second rename the older context has to follow two
    // moves: \d\f.txt, \e\f.txt, \e\g.txt.
    const auto renamer = drive_.open(u"\\e\\f.txt", 0, winfsp::kDelete);
    ASSERT_TRUE(renamer);
    ASSERT_EQ(drive_.rename(renamer->handle, u"\\e\\g.txt", false), NtStatus::Success);
    drive_.close(renamer->handle);

    // Offset 3 is the end of "one", so the write appends: 3 + 3 gives the size 6 and the text
    // "onetwo".
    const auto written = drive_.write(file->handle, 3, bytes_of("two"));
    ASSERT_TRUE(written) << "the write's file information comes from the moved file";
    EXPECT_EQ(written->file_info.file_size, 6u);
    ASSERT_TRUE(drive_.get_file_info(file->handle));
    std::string back(6, '\0');
    ASSERT_EQ(drive_.read(file->handle, 0, {reinterpret_cast<std::uint8_t*>(back.data()), 6}), 6u);
    EXPECT_EQ(back, "onetwo");
    // The listing holds x alone, so this call returns no entries for the folder itself or its
    // parent.
    const auto listed = drive_.list_directory(folder->handle, 4096);
    ASSERT_TRUE(listed) << "the open folder follows its parent's rename";
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().file_name, u"x");
    drive_.close(folder->handle);
    drive_.close(file->handle);

    EXPECT_EQ(content_of(u"\\e\\g.txt"), "onetwo");
    EXPECT_FALSE(exists(u"\\d"));
}

// The same handle tries the rename twice. The refusal must leave both files and the handle as they
// were, or the second call could not succeed.
TEST_F(DriveTest, RenameOntoAnExistingNameNeedsReplace) {
    make_file(u"\\old.txt", "old");
    make_file(u"\\new.txt", "new");
    const auto opened = drive_.open(u"\\new.txt", 0, winfsp::kDelete);
    ASSERT_TRUE(opened);

    // A taken name answers InvalidDeviceRequest here, whereas a create on a taken name answers
    // ObjectNameCollision.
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

// The target lies in the versions folder, so the rename is refused even though the source is an
// ordinary file, and the file keeps its name and content.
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
}  // namespace velmora::mount::drive_rename_test
