// Cleanup and Close: where what was written through the drive becomes stored data.

#include <velmora/fs/disk_services.hpp>
#include <velmora/fs/path_lookup.hpp>

#include "drive_fixture.hpp"

namespace velmora::mount::drive_cleanup_test {
namespace {

using shell::testing::ChangeNotice;
using testing::bytes_of;
using testing::DriveTest;
using winfsp::NtStatus;

// Cleanup alone has to store these 300 KiB: the stored size is checked between cleanup and close,
// with no wait for the stager. The 11 bytes of the next test are still unstored at the same point.
TEST_F(DriveTest, CleanupStoresALargeFileBeforeClose) {
    const std::string written(300 * 1024, 'x');
    const auto created = drive_.create(u"\\notes.txt", 0, kReadWrite);
    ASSERT_TRUE(created);
    ASSERT_TRUE(drive_.write(created->handle, 0, bytes_of(written)));
    // The flag is cleared after the create and the write, so a true value below can only come from
    // the cleanup.
    dirty_->store(false);

    drive_.cleanup(created->handle);
    EXPECT_TRUE(dirty_->load());
    // The whole list is compared, so the create and the write before the cleanup must not have
    // sent a notice of their own.
    EXPECT_EQ(notices_.notices(), std::vector<ChangeNotice>({{shell::ChangeEvent::UpdateItem,
                                                              shell::kPathW, u"X:\\notes.txt"}}));
    EXPECT_EQ(stored_size("/notes.txt"), written.size());
    EXPECT_EQ(content_of(u"\\notes.txt"), written);

    dirty_->store(false);
    drive_.close(created->handle);
    EXPECT_FALSE(dirty_->load()) << "close found nothing new to store";
    EXPECT_EQ(content_of(u"\\notes.txt"), written);
}

TEST_F(DriveTest, ASmallFileIsStoredByTheStagerOnceClosed) {
    // Traces a small write through its stages: the cleanup sends the notice, the close sets the
    // dirty flag, and the stager stores the bytes afterwards.
    const auto created = drive_.create(u"\\notes.txt", 0, kReadWrite);
    ASSERT_TRUE(created);
    ASSERT_TRUE(drive_.write(created->handle, 0, bytes_of("hello drive")));

    drive_.cleanup(created->handle);
    EXPECT_EQ(notices_.notices(), std::vector<ChangeNotice>({{shell::ChangeEvent::UpdateItem,
                                                              shell::kPathW, u"X:\\notes.txt"}}));
    // `stored_size` gives UINT64_MAX for a path that does not resolve, so 0 also shows that the
    // node has existed since the create.
    EXPECT_EQ(stored_size("/notes.txt"), 0u) << "the cleanup left the staging to the close";
    dirty_->store(false);
    drive_.close(created->handle);
    EXPECT_TRUE(dirty_->load());
    // Read before waiting for the stager: a new open must see the closed content whether or not it
    // has been stored yet.
    EXPECT_EQ(content_of(u"\\notes.txt"), "hello drive");

    wait_for_stager();
    EXPECT_EQ(stored_size("/notes.txt"), 11u);
    std::lock_guard lock(fs_->mutex);
    // `wait_for_stager` also returns while entries marked Retry remain, so the empty map is a
    // stricter check that nothing is left over.
    EXPECT_TRUE(state().unstaged_files.empty());
    EXPECT_TRUE((*state().disk.fat.resolve_path_node("/notes.txt"))->completo);
}

TEST_F(DriveTest, AFileOnlyReadStoresNothingAndTellsNobody) {
    // `make_file` waits for the stager, so no late store of "abc" can set the flag again once it
    // has been cleared.
    make_file(u"\\a.txt", "abc");
    const std::vector<ChangeNotice> told_before = notices_.notices();
    dirty_->store(false);
    const auto opened = drive_.open(u"\\a.txt", 0, winfsp::kFileGenericRead);
    ASSERT_TRUE(opened);
    std::uint8_t buffer[3];
    ASSERT_EQ(drive_.read(opened->handle, 0, buffer).value_or(0), 3u);
    drive_.close(opened->handle);
    EXPECT_FALSE(dirty_->load());
    EXPECT_EQ(notices_.notices(), told_before);
}

TEST_F(DriveTest, CloseOfADirectoryOnlyReleasesIt) {
    make_folder(u"\\Docs");
    const auto opened = drive_.open(u"\\Docs", winfsp::kFileDirectoryFile, winfsp::kFileReadData);
    ASSERT_TRUE(opened);
    // The listing comes first, so that the close acts on a handle that has already been
    // enumerated.
    ASSERT_TRUE(drive_.list_directory(opened->handle, 4096));
    dirty_->store(false);
    drive_.close(opened->handle);
    EXPECT_FALSE(dirty_->load());
}

class VersionedDriveTest : public DriveTest {
  protected:
    VersionedDriveTest() : DriveTest(std::nullopt, true) {}

    // Takes the mutex itself, so the caller must not hold it. A failed lookup also counts as 0
    // versions.
    std::size_t versions_of(const std::string& path) {
        std::lock_guard lock(fs_->mutex);
        const auto versions = fs::file_versions(state(), path);
        return versions ? versions->size() : 0;
    }
};

// "first" is stored before `make_file` returns, and "second" follows through a new open, which
// makes two versions. The count is taken straight after the close, without waiting for the stager.
TEST_F(VersionedDriveTest, EveryStoredContentOfAFileIsKeptAsAVersion) {
    make_file(u"\\draft.txt", "first");
    const auto opened = drive_.open(u"\\draft.txt", 0, kReadWrite);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(drive_.write(opened->handle, 0, bytes_of("second")));
    drive_.close(opened->handle);
    EXPECT_EQ(versions_of("/draft.txt"), 2u);
}

TEST_F(DriveTest, WithoutThePolicyNoVersionIsKept) {
    make_file(u"\\draft.txt", "first");
    std::lock_guard lock(fs_->mutex);
    // `value()` throws when the lookup fails, so an error cannot pass for an empty list.
    EXPECT_TRUE(fs::file_versions(state(), "/draft.txt").value().empty());
}

}  // namespace
}  // namespace velmora::mount::drive_cleanup_test
