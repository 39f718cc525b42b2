// What the drive reports about itself and its files: volume sizes and label, security, file
// information, times set from outside, normalized names.

#include <velmora/winfsp/file_time.hpp>
#include <velmora/winfsp/security_descriptor.hpp>

#include "drive_fixture.hpp"

namespace velmora::mount::drive_metadata_test {
namespace {

using testing::bytes_of;
using testing::DriveTest;
using winfsp::NtStatus;

class SizedDriveTest : public DriveTest {
  protected:
    // A nominal size of 1 GiB. The base fixture passes none, so the two volume tests cover both
    // cases.
    SizedDriveTest() : DriveTest(1ULL << 30) {}
};

TEST_F(SizedDriveTest, VolumeInfoComesFromTheNominalSize) {
    const auto info = drive_.get_volume_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->total_size, 1ULL << 30);
    // The disk is fresh and nothing has been written, so the whole nominal size is free.
    EXPECT_EQ(info->free_size, 1ULL << 30);
    EXPECT_EQ(info->volume_label, u"Velmora");
}

TEST_F(DriveTest, VolumeInfoWithoutANominalSize) {
    const auto info = drive_.get_volume_info();
    ASSERT_TRUE(info);
    // Without a nominal size the drive reports fixed figures: 1 TiB in total and half of it, 512
    // GiB, free.
    EXPECT_EQ(info->total_size, 1ULL << 40);
    EXPECT_EQ(info->free_size, 1ULL << 39);
}

TEST_F(DriveTest, SecurityIsTheMountingUsersDescriptorAndATooSmallBufferGetsOnlyItsSize) {
    make_file(u"\\a.txt", "a");
    const auto opened = drive_.open(u"\\a.txt", 0, winfsp::kFileGenericRead);
    ASSERT_TRUE(opened);
    const auto expected = winfsp::mounting_user_security_descriptor();
    // The filler value makes any byte written into the buffer visible. It must be unchanged after
    // the refusal, which reports only the size needed.
    std::vector<std::uint8_t> small(4, 0xEE);
    const auto refused = drive_.get_security(opened->handle, small);
    EXPECT_EQ(refused.status, NtStatus::BufferOverflow);
    EXPECT_EQ(refused.descriptor_size, expected.size());
    EXPECT_EQ(small, std::vector<std::uint8_t>(4, 0xEE));
    // Sized from the real descriptor, so the second call has exactly enough room and must fill all
    // of it.
    std::vector<std::uint8_t> room(expected.size());
    const auto answered = drive_.get_security(opened->handle, room);
    EXPECT_EQ(answered.status, NtStatus::Success);
    EXPECT_EQ(answered.descriptor_size, expected.size());
    EXPECT_TRUE(std::ranges::equal(room, expected));

    const auto by_name = drive_.get_security_by_name(u"\\a.txt", room);
    ASSERT_TRUE(by_name);
    // The lookup by name reports a descriptor size of 0 even though it was offered enough room. It
    // gives the attributes, while the descriptor comes through an open handle.
    EXPECT_EQ(by_name->descriptor_size, 0u);
    EXPECT_EQ(by_name->file_attributes, winfsp::kFileAttributeNormal);
}

TEST_F(DriveTest, FileInfoRoundsTheAllocationToWholeUnits) {
    make_file(u"\\one", "1");
    make_file(u"\\page", std::string(4096, 'p'));
    make_file(u"\\empty", "");
    // Sizes round up to units of 4096: 1 byte takes one unit, exactly 4096 bytes take one and not
    // two, and an empty file takes none.
    const std::vector<std::pair<std::u16string, std::uint64_t>> cases = {
        {u"\\one", 4096}, {u"\\page", 4096}, {u"\\empty", 0}};
    for (const auto& [name, allocation] : cases) {
        const auto opened = drive_.open(name, 0, winfsp::kFileGenericRead);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->file_info.allocation_size, allocation);
        EXPECT_EQ(opened->file_info.file_attributes, winfsp::kFileAttributeNormal);
    }
}

TEST_F(DriveTest, SetBasicInfoKeepsOnlyTheLastWriteTime) {
    make_file(u"\\a.txt", "a");
    const auto opened = drive_.open(u"\\a.txt", 0, kReadWrite);
    ASSERT_TRUE(opened);
    const std::uint64_t before = opened->file_info.last_write_time;

    // The last write time is the fourth value after the handle, and 0 there means leave it as it
    // is. The other times, 5, 6 and 7, must not leak into it.
    const auto unchanged = drive_.set_basic_info(opened->handle, 0x20, 5, 6, 0, 7);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->last_write_time, before);

    const std::uint64_t set = 133'000'000'000'000'000;
    const auto changed = drive_.set_basic_info(opened->handle, 0x20, 1, 2, set, 3);
    ASSERT_TRUE(changed);
    const auto info = drive_.get_file_info(opened->handle);
    ASSERT_TRUE(info);
    // The 0x20 passed as attributes was dropped: the file still reports the normal attribute.
    EXPECT_EQ(info->file_attributes, winfsp::kFileAttributeNormal);
    // One stored time answers for all four fields, so the creation, access and change times passed
    // as 1, 2 and 3 are gone and each field shows the write time.
    EXPECT_EQ(info->creation_time, set);
    EXPECT_EQ(info->last_access_time, set);
    EXPECT_EQ(info->last_write_time, set);
    EXPECT_EQ(info->change_time, set);
}

TEST_F(DriveTest, OpenTellsWindowsTheStoredSpellingWhenThereIsRoom) {
    make_folder(u"\\Docs");
    make_file(u"\\Docs\\a.txt", "a");
    // The last argument is the room for the name in bytes. `\Docs\a.txt` has 11 UTF-16 units, so
    // 22 bytes are just enough, with no terminator counted.
    const auto roomy = drive_.open(u"\\docs\\A.TXT", 0, winfsp::kFileGenericRead, 22);
    ASSERT_TRUE(roomy);
    EXPECT_EQ(roomy->normalized_name, u"\\Docs\\a.txt");
    // Two bytes short, the open still succeeds. The name is left out entirely instead of being
    // cut.
    const auto cramped = drive_.open(u"\\docs\\A.TXT", 0, winfsp::kFileGenericRead, 20);
    ASSERT_TRUE(cramped);
    EXPECT_TRUE(cramped->normalized_name.empty());
    const auto root = drive_.open(u"\\", winfsp::kFileDirectoryFile, winfsp::kFileReadData);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->normalized_name.empty());
}

TEST_F(DriveTest, OpenMarksOnlyWritingAccessAsWritable) {
    make_file(u"\\a.txt", "a");
    // A request for the maximum allowed access names no particular right, yet it must count as
    // writing because it may grant it.
    const std::vector<std::pair<std::uint32_t, bool>> cases = {
        {0x120089, false}, {0x12019F, true}, {winfsp::kMaximumAllowed, true}};
    for (const auto& [access, writable] : cases) {
        const auto opened = drive_.open(u"\\a.txt", 0, access);
        ASSERT_TRUE(opened);
        std::lock_guard lock(fs_->mutex);
        // The earlier opens of the loop are still there, so the newest is taken from the end of
        // the map. This relies on handle keys growing with each open.
        EXPECT_EQ(state().handles.rbegin()->second.writable, writable) << std::hex << access;
    }
}

}  // namespace
}  // namespace velmora::mount::drive_metadata_test
