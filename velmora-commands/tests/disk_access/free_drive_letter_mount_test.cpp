// The letter chosen for a read-only view: against the mounted-disks table, the folders left
// under the mount root, and the drives of other processes, live or killed. The drives are the
// program velmora-mount-disk's; those tests are skipped where /dev/fuse cannot be opened.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <velmora/commands/disk_access/free_drive_letter.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/dead_drives.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "disk_process.hpp"

namespace velmora::commands::free_drive_letter_mount_test {
namespace {

using MountTable = std::map<app::DiskKey, std::shared_ptr<mount::MountHandle>>;
using mount::testing::DiskProcess;

// A table entry holding `mount_point`, without a drive (as one detached while it uploads).
std::shared_ptr<mount::MountHandle> entry_at(const std::string& mount_point) {
    auto handle = std::make_shared<mount::MountHandle>();
    handle->mount_point = mount_point;
    return handle;
}

MountTable table_of(const std::vector<std::string>& mount_points) {
    MountTable table;
    for (const std::string& mount_point : mount_points) {
        table[{"local", "disco " + mount_point}] = entry_at(mount_point);
    }
    return table;
}

std::optional<std::string> chosen(const MountTable& table, const std::filesystem::path& root) {
    const auto drive = free_drive_letter(table, root);
    if (!drive) return std::nullopt;
    return drive->text();
}

TEST(FreeDriveLetter, TakesTheFirstLetterFromZDownThatNothingHolds) {
    struct Case {
        const char* what;
        std::vector<std::string> table;
        std::vector<std::string> files;    // plain files at these letters' folders
        std::vector<std::string> folders;  // empty folders left behind
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"nothing anywhere", {}, {}, {}, "Z:"},
        {"an empty folder left behind", {}, {}, {"Z", "Y"}, "Z:"},
        {"table entries in either case", {"z:", "Y:"}, {}, {}, "X:"},
        {"a background session holds no letter", {""}, {}, {}, "Z:"},
        {"files where the drives would go", {}, {"Z", "Y"}, {"X"}, "X:"},
        {"table and files together", {"Z:", "X:"}, {"Y"}, {}, "W:"},
        {"only N left",
         {"Z:", "Y:", "X:", "W:", "V:", "U:", "T:", "S:", "R:", "Q:", "P:", "O:"},
         {},
         {},
         "N:"},
        {"all thirteen taken, A to M free",
         {"Z:", "Y:", "X:", "W:", "V:", "U:", "T:", "S:", "R:", "Q:", "P:", "E:", "M:"},
         {"O", "N"},
         {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        storage::testing::TempFolder folder;
        const auto root = folder.path() / "drives";
        std::filesystem::create_directory(root);
        for (const std::string& letter : c.files) std::ofstream(root / letter) << "x";
        for (const std::string& letter : c.folders)
            std::filesystem::create_directory(root / letter);
        EXPECT_EQ(chosen(table_of(c.table), root), c.expected) << c.what;
    }
}

TEST(FreeDriveLetter, SkipsNullEntries) {
    MountTable table = table_of({"Z:"});
    table[{"cloud", "vuoto"}] = nullptr;
    storage::testing::TempFolder folder;
    EXPECT_EQ(chosen(table, folder.path()), "Y:");
}

class FreeDriveLetterMountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
    }

    // A drive of another process at `letter`, its disk in a data folder of its own; fails the
    // test when it does not come up.
    std::unique_ptr<DiskProcess> start_drive(const std::string& letter) {
        auto process = std::make_unique<DiskProcess>(
            folder_.path() / ("data-" + letter.substr(0, 1)), root(), letter);
        EXPECT_TRUE(process->wait_until_mounted()) << process->errors();
        return process;
    }

    [[nodiscard]] std::filesystem::path root() const { return folder_.path() / "drives"; }

    storage::testing::TempFolder folder_;
};

TEST_F(FreeDriveLetterMountTest, ATableEntryAndAForeignDriveGiveTheNextLetter) {
    auto foreign = start_drive("Y:");
    EXPECT_EQ(chosen(table_of({"z:"}), root()), "X:");
    EXPECT_EQ(foreign->stop(), 0);
    EXPECT_EQ(chosen(table_of({"z:"}), root()), "Y:");
}

TEST_F(FreeDriveLetterMountTest, TheDeadDriveOfAKilledProcessIsTaken) {
    auto killed = start_drive("Z:");
    killed->kill_outright();
    struct stat st;
    ASSERT_EQ(::stat((root() / "Z").c_str(), &st), -1);
    ASSERT_EQ(errno, ENOTCONN);  // the drive cannot be examined
    EXPECT_EQ(chosen({}, root()), "Y:");
    const std::string detach = "fusermount3 -u -z -q '" + (root() / "Z").string() + "'";
    EXPECT_EQ(std::system(detach.c_str()), 0);
}

// What a run's start does before it offers any letter.
TEST_F(FreeDriveLetterMountTest, AStartFreesTheDeadDriveOfAKilledProcessAndKeepsALiveOne) {
    auto killed = start_drive("Z:");
    auto live = start_drive("Y:");
    killed->kill_outright();
    winfsp::clear_dead_drives(root());
    struct stat st;
    EXPECT_EQ(::stat((root() / "Z").c_str(), &st), 0) << std::strerror(errno);
    EXPECT_EQ(chosen({}, root()), "Z:");
    EXPECT_EQ(chosen(table_of({"Z:"}), root()), "X:") << "the live drive still holds Y:";
    EXPECT_EQ(live->stop(), 0);
}

}  // namespace
}  // namespace velmora::commands::free_drive_letter_mount_test
