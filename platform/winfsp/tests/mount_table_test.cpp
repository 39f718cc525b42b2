#include "mount_table.hpp"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

namespace velmora::winfsp::detail::mount_table_test {
namespace {

TEST(MountTable, ReadsDeviceFolderAndType) {
    const auto entries = parse_mountinfo(
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 shared:2 - ext3 /dev/root rw\n"
        "90 22 0:57 / /run/drives/with\\040space\\134X rw,nosuid - fuse.velmora velmora rw\n"
        "broken line\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].mount_point, "/proc");
    EXPECT_EQ(entries[0].device, makedev(0, 21));
    EXPECT_EQ(entries[1].fs_type, "ext3");  // after the optional fields
    EXPECT_EQ(entries[1].device, makedev(98, 0));
    EXPECT_EQ(entries[2].mount_point, "/run/drives/with space\\X");
    EXPECT_EQ(entries[2].fs_type, "fuse.velmora");
}

}  // namespace
}  // namespace velmora::winfsp::detail::mount_table_test
