// convert_disk_format on a disk mounted on a real drive in the previous format: the live disk
// is converted and stays mounted, and its later saves keep the current format.

#include <gtest/gtest.h>

#include <fstream>
#include <velmora/crypto/container.hpp>
#include <velmora/mount/mount_services.hpp>

#include "../first_layout_state.hpp"
#include "disk_commands_fixture.hpp"

namespace velmora::commands::convert_disk_format_mount_test {
namespace {

using storage::testing::run_task;

class ConvertDiskFormatMountTest : public testing::DiskCommandsMountTest {
  protected:
    [[nodiscard]] std::uint16_t stored_version(const DiskId& id) {
        const auto stored = run_task(store_of("locale").get(state::state_object_key(id)));
        EXPECT_TRUE(stored);
        return stored ? crypto::parse_sealed_header(*stored)->version : 0;
    }
};

TEST_F(ConvertDiskFormatMountTest, AMountedDiskIsConvertedInPlaceAndItsNextSaveKeepsTheFormat) {
    auto disk = run_task(engine::open_disk(*space, "Vecchio"));
    ASSERT_TRUE(disk);
    const DiskId id = disk->disk_id;
    testing::store_first_layout(store_of("locale"), *disk);
    ASSERT_EQ(page.call("mount_disk", {{"name", "Vecchio"}, {"drive", "Z:"}, {"space", "local"}}),
              "true");
    ASSERT_EQ(stored_version(id), 1);

    EXPECT_EQ(page.call("convert_disk_format", {{"name", "Vecchio"}, {"space", "local"}}), "null");
    EXPECT_EQ(stored_version(id), 3);
    EXPECT_FALSE(mount::state_format_is_old(*mounted("Vecchio")));
    EXPECT_TRUE(state->legacy_format_disks->with([](const auto& marks) { return marks.empty(); }));
    EXPECT_TRUE(drive_live('Z')) << "the disk stays mounted";

    { std::ofstream(root() / "Z" / "nota.txt") << "dopo la conversione"; }
    unmount_all();  // drains the uploads and runs the final save
    EXPECT_EQ(stored_version(id), 3);
    const auto reopened = run_task(engine::open_existing_disk(*space, "Vecchio"));
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_EQ(reopened->format_version, 3);
    EXPECT_TRUE(reopened->fat.resolve_path_node("/nota.txt"));
}

}  // namespace
}  // namespace velmora::commands::convert_disk_format_mount_test
