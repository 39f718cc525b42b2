// esporta_in_cartella of a disk mounted on a real drive: what was written through the drive and
// not yet saved is exported, and the drive stays up.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "transfer_fixture.hpp"

namespace velmora::commands::folder_export_commands_mount_test {
namespace {

namespace stdfs = std::filesystem;

std::string file_content(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FolderExportCommandsMountTest : public testing::TransferCommandsTest {
  protected:
    void SetUp() override {
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
    }
};

TEST_F(FolderExportCommandsMountTest, ADiskOnADriveExportsWhatTheDriveWasGiven) {
    create_disk("Foto", {}, 2);
    ASSERT_EQ(mount("Foto", "Z:"), false);
    std::ofstream(root() / "Z" / "dal-drive.txt") << "scritto sull'unità";
    // The kernel sends a file's release after close(2) has returned: until it comes, the file
    // is still open, its content in its handle, and the export takes what the disk held before.
    // Just written, it is not yet reported as open for writing, so the handles themselves tell.
    const auto handle = mounted("Foto");
    ASSERT_TRUE(handle);
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(handle->fs->mutex);
        return handle->fs->state.handles.empty();
    }));

    const stdfs::path dest = folder.path() / "fuori" / "montato";
    const testing::Answer exported =
        pages->call("esporta_in_cartella", {{"name", "Foto"},
                                            {"space", "local"},
                                            {"radici", nlohmann::json::array()},
                                            {"dest", issued(dest)},
                                            {"formato", "cartella"}});
    ASSERT_TRUE(exported.ok) << exported.text;
    EXPECT_EQ(nlohmann::json::parse(exported.text).at("esportati"), 3);
    EXPECT_EQ(file_content(dest / "dal-drive.txt"), "scritto sull'unità");
    EXPECT_EQ(file_content(dest / "f1"), file_text(1));
    EXPECT_TRUE(drive_live('Z'));
    EXPECT_EQ(table_keys(), (std::vector<app::DiskKey>{{"local", "Foto"}}));
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
}

}  // namespace
}  // namespace velmora::commands::folder_export_commands_mount_test
