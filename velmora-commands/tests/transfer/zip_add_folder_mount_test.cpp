// The folder walk meeting what it cannot read: the dead drive a killed process left inside the
// tree (velmora-mount-disk's, killed outright), which fails for root as for any user. Skipped
// where /dev/fuse cannot be opened.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <velmora/commands/transfer/zip_add_folder.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "disk_process.hpp"
#include "zip_archive_reading.hpp"

namespace velmora::commands::zip_add_folder_mount_test {
namespace {

using mount::testing::DiskProcess;
using testing::ArchiveUnderTest;
using ::testing::EndsWith;
using testing::ZipEntries;

TEST(ZipAddFolderMount, AnUnreadableFolderStopsTheWalkAndTheEntriesBeforeItStay) {
    if (!winfsp::FileSystem::host_available()) {
        GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
    }
    storage::testing::TempFolder folder;
    const auto base = folder.path() / "base";
    std::filesystem::create_directories(base / "outer");
    std::ofstream(base / "a.txt") << "primo";
    std::ofstream(base / "b.txt") << "secondo";
    {
        DiskProcess killed(folder.path() / "data", base / "outer", "Q:");
        ASSERT_TRUE(killed.wait_until_mounted()) << killed.errors();
        killed.kill_outright();
    }
    const auto dead = base / "outer" / "Q";
    struct stat st;
    ASSERT_EQ(::stat(dead.c_str(), &st), -1);
    ASSERT_EQ(errno, ENOTCONN);

    // What comes before "outer" in its listing is in the archive, then "outer/" itself.
    ZipEntries expected;
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
        const std::string name = entry.path().filename();
        if (name == "outer") break;
        expected.emplace_back(name, name == "a.txt" ? "primo" : "secondo");
    }
    expected.emplace_back("outer/", "");

    ArchiveUnderTest archive(folder.path() / "archivio.zip");
    const auto walked = zip_add_folder(archive.writer(), base, base);
    ASSERT_FALSE(walked);
    EXPECT_THAT(walked.error(), EndsWith(std::strerror(ENOTCONN)));
    EXPECT_EQ(archive.finish_and_read(), expected);

    const std::string detach = "fusermount3 -u -z -q '" + dead.string() + "'";
    EXPECT_EQ(std::system(detach.c_str()), 0);
}

}  // namespace
}  // namespace velmora::commands::zip_add_folder_mount_test
