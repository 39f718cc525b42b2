/*
 * Checks the parameters and sizes the drive reports for its volume. Both come from plain functions
 * of their arguments, so no drive is mounted and the creation time is a fixed instant.
 */
#include <gtest/gtest.h>

#include <velmora/mount/drive_volume.hpp>

namespace velmora::mount::drive_volume_test {
namespace {

using std::chrono::system_clock;

TEST(DriveVolume, ParamsPresentTheDrive) {
    const auto at = system_clock::time_point(std::chrono::milliseconds(1'700'000'000'999));
    const winfsp::VolumeParams params = drive_volume_params(false, at);
    EXPECT_EQ(params.file_system_name, u"velmora");
    EXPECT_EQ(params.volume_serial_number, 0x56454C4Du);
    EXPECT_EQ(params.sector_size, 512);
    EXPECT_EQ(params.sectors_per_allocation_unit, 1);
    EXPECT_EQ(params.max_component_length, 255);
    EXPECT_EQ(params.file_info_timeout, 1000u);
    // Windows file time counts 100 ns steps from 1601, hence the added offset to 1970. The 999 ms
    // of the input are dropped: only the 1,700,000,000 whole seconds are scaled.
    EXPECT_EQ(params.volume_creation_time, 1'700'000'000ULL * 10'000'000 + 116444736000000000ULL);
    EXPECT_TRUE(params.case_preserved_names && params.unicode_on_disk);
    EXPECT_TRUE(params.pass_query_directory_file_name && params.post_cleanup_when_modified_only);
    EXPECT_FALSE(params.persistent_acls);
    EXPECT_FALSE(params.read_only_volume);
    EXPECT_TRUE(drive_volume_params(true, at).read_only_volume);
}

// A time five seconds before 1970 gives 0, not the offset less five seconds.
TEST(DriveVolume, CreationTimeBefore1970IsZero) {
    const auto before = system_clock::time_point(-std::chrono::seconds(5));
    EXPECT_EQ(drive_volume_params(false, before).volume_creation_time, 0u);
}

TEST(DriveVolume, InfoFromTheNominalSize) {
    // With 1500 used of 1000 the free size stops at 0 instead of wrapping below it.
    const winfsp::VolumeInfo full = drive_volume_info(1000, 1500);
    EXPECT_EQ(full.total_size, 1000u);
    EXPECT_EQ(full.free_size, 0u);
    EXPECT_EQ(drive_volume_info(1000, 400).free_size, 600u);

    // Without a nominal size the volume shows 1 TiB with half of it free, and the 1500 used bytes
    // are not subtracted.
    const winfsp::VolumeInfo open_ended = drive_volume_info(std::nullopt, 1500);
    EXPECT_EQ(open_ended.total_size, 1ULL << 40);
    EXPECT_EQ(open_ended.free_size, 1ULL << 39);
    EXPECT_EQ(open_ended.volume_label, u"Velmora");
}

}  // namespace
}  // namespace velmora::mount::drive_volume_test
