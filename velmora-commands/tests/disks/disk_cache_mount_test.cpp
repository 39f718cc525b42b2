// The cache commands beside a mount of the same cloud disk.

#include <gtest/gtest.h>

#include <velmora/commands/disks/disk_cache.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "../drive_space.hpp"
#include "cloud_space.hpp"

namespace velmora::commands::disk_cache_mount_test {
namespace {

using storage::testing::run_task;

// Mounts a cloud disk, runs the cache commands on it from the same AppState, and checks that the
// service receives no write from them.
class CacheOfAMountedDiskTest : public testing::DriveSpaceTest {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps gtest from running the test body, so a host without FUSE reports
        // a skip and not a failure.
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
        cloud.sign_in(*state);
    }

    // Its chunk cache lies in the folder that the base fixture provides.
    testing::CloudSpace cloud{folder.path() / "cache"};
};

TEST_F(CacheOfAMountedDiskTest, NoCommandWritesTheDiskTheMountHolds) {
    std::string state_key;
    {
        // The block closes this handle before the mount opens the disk. The first call makes the
        // disk, the second gives the handle used to fill it.
        ASSERT_TRUE(run_task(engine::open_disk(*cloud.space, "Nuvola")));
        auto disk = run_task(engine::open_existing_disk(*cloud.space, "Nuvola"));
        ASSERT_TRUE(disk);
        const std::vector<std::uint8_t> content(4000, 7);
        ASSERT_TRUE(run_task(engine::stage_file_content(*disk, "/f", content, true)));
        ASSERT_TRUE(run_task(engine::publish_changes(*disk, "sync", "sync", 1)));
        state::cache_clear(*disk->chunk_cache);
        state_key = "disks/" + state::disk_id_text(disk->disk_id) + "/state";
    }
    ASSERT_TRUE(mount("Nuvola", "X:", "cloud"));
    // Blob and counters are taken after the mount, so whatever mounting stores is not charged to
    // the commands.
    const auto stored = cloud.service.blob(state_key);
    const std::size_t writes = cloud.requests("PUT", "/v1/blob");
    const std::size_t removals = cloud.requests("DELETE", "/v1/blob");

    EXPECT_TRUE(run_task(cache_stats(*state, "Nuvola")));
    // The disk holds one file, so the root and "f" without its slash both answer 1.
    EXPECT_EQ(run_task(set_offline(*state, "Nuvola", "/", true)), 1u);
    EXPECT_EQ(run_task(set_offline(*state, "Nuvola", "f", false)), 1u);
    EXPECT_TRUE(run_task(unpin_offline(*state, "Nuvola", "f")));

    EXPECT_EQ(cloud.requests("PUT", "/v1/blob"), writes);
    EXPECT_EQ(cloud.requests("DELETE", "/v1/blob"), removals);
    EXPECT_EQ(cloud.service.blob(state_key), stored);
}

}  // namespace
}  // namespace velmora::commands::disk_cache_mount_test
