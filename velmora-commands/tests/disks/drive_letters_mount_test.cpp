// The free drive letters beside a drive this program's table does not hold.

#include <gtest/gtest.h>

#include <velmora/app/app_state.hpp>
#include <velmora/commands/disks/drive_letters.hpp>

#include "../real_drives.hpp"

namespace velmora::commands::drive_letters_mount_test {
namespace {

class FreeDrivesTest : public testing::RealDrives {};

TEST_F(FreeDrivesTest, ADriveOutsideTheTableTakesItsLetter) {
    const auto state = app::new_app_state("config.json", app::Session{});
    const std::unique_ptr<mount::MountHandle> foreign = mounted_at("Y:");
    ASSERT_TRUE(foreign);
    const std::vector<std::string> free = free_drives(*state, root_.path());
    EXPECT_EQ(free.size(), 21u);
    EXPECT_EQ(std::ranges::find(free, "Y:"), free.end());
    EXPECT_EQ(free.back(), "Z:");
}

}  // namespace
}  // namespace velmora::commands::drive_letters_mount_test
