// Publishing a mounted cloud disk at once, on a real drive.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <thread>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/sync_now.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "../drive_space.hpp"
#include "cloud_space.hpp"

namespace velmora::commands::sync_now_mount_test {
namespace {

using namespace std::chrono_literals;

class SyncMountedDiskTest : public testing::DriveSpaceTest {
  protected:
    // A skip in SetUp also keeps the test body from running, so nothing tries to mount a drive
    // where there is no FUSE device.
    void SetUp() override {
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
        cloud.sign_in(*state);
    }

    std::expected<void, std::string> sync(const std::string& name) {
        return storage::testing::run_task(sync_now(*state, pool.get_executor(), name));
    }

    boost::asio::thread_pool pool{2};
    testing::CloudSpace cloud;
};

TEST_F(SyncMountedDiskTest, AFreshCopyIsRefusedAndASettledDiskIsPublished) {
    ASSERT_TRUE(mount("Nuvola", "X:", "cloud"));
    {
        // The inner block closes the stream, so the file is complete when sync is called; the
        // refusal comes from how recent the write is, not from an open file.
        std::ofstream copied(root() / "X" / "copia.txt");
        copied << "appena copiato";
    }
    EXPECT_EQ(sync("Nuvola"),
              std::unexpected(app::i18n_error(
                  "err.copia_in_corso.punto", {},
                  "Una copia è ancora in corso su questo disco: il punto si può creare appena "
                  "finisce.")));
    // Nothing else changes between the two calls: the disk counts as settled once enough time has
    // passed since the last write.
    std::this_thread::sleep_for(2100ms);
    EXPECT_EQ(sync("Nuvola"), (std::expected<void, std::string>{}));
    // The records are read through a clone of the mounted handle, and the newest publication is
    // expected at the front.
    const auto snapshots =
        mount::snapshot_records_locked(mount::mount_handle_clone(*mounted("Nuvola", "cloud")));
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.front().label, "sync");
    EXPECT_TRUE(drive_live('X')) << "the disk stays mounted";

    // The account stays signed in and the disk stays mounted; only the online flag changes, so the
    // offline answer can have no other cause.
    state->session.session.cloud->online = false;
    EXPECT_EQ(sync("Nuvola"), std::unexpected(app::i18n_error(
                                  "err.offline.sincronizza", {},
                                  "Offline: riconnettiti per sincronizzare le modifiche.")));
}

}  // namespace
}  // namespace velmora::commands::sync_now_mount_test
