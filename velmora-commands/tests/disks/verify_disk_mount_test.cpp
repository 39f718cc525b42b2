/*
 * Checks that verify_disk refuses a disk mounted on a real drive and leaves the drive running,
 * with no operation registered and nothing logged.
 */
#include <gtest/gtest.h>

#include <velmora/app/operations.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/verify_disk.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "../drive_space.hpp"

namespace velmora::commands::verify_disk_mount_test {
namespace {

using testing::DriveSpaceTest;

class VerifyMountedDiskTest : public DriveSpaceTest {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all, so a machine without FUSE
        // reports a skip and not a failure.
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
    }
};

TEST_F(VerifyMountedDiskTest, ADiskOnADriveIsRefusedWithoutAnOperationLeft) {
    ASSERT_TRUE(mount("Uno", "X:"));
    const auto refused = storage::testing::run_task(verify_disk(*state, "local", "Uno"));
    EXPECT_EQ(refused, std::unexpected(app::i18n_error("err.chiudi_prima.pulizia", {},
                                                       "Chiudi il disco prima di verificarlo.")));
    EXPECT_FALSE(app::has_operation(*state, "local", "Uno"));
    EXPECT_TRUE(drive_live('X'));
    // A refusal must come before the check proper, so not even its timing line may appear.
    EXPECT_TRUE(log_lines("verifica:").empty());
}

}  // namespace
}  // namespace velmora::commands::verify_disk_mount_test
