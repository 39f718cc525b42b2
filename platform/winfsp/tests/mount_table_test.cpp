/*
 * Feeds literal mountinfo text to the parser and checks the entries that come back, so the result
 * does not depend on what the machine running the tests has mounted.
 */
#include "mount_table.hpp"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

namespace velmora::winfsp::detail::mount_table_test {
namespace {

TEST(MountTable, ReadsDeviceFolderAndType) {
    // The malformed last line is skipped without spoiling the others, so four lines give three
    // entries.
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
    // The kernel writes such characters as octal escapes: 040 is 32, a space, and 134 is 92, a
    // backslash.
    EXPECT_EQ(entries[2].mount_point, "/run/drives/with space\\X");
    EXPECT_EQ(entries[2].fs_type, "fuse.velmora");
}

TEST(MountTable, AFuseMountNamesItsUser) {
    const auto entries = parse_mountinfo(
        "90 22 0:57 / /run/drives/Z rw - fuse.velmora velmora rw,user_id=1000,group_id=1000\n"
        "91 22 0:58 / /run/drives/Y rw - fuse.velmora velmora rw,default_permissions\n"
        "92 22 0:59 / /mnt/other rw - ext4 /dev/sda1 rw,user_id=1000\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].fuse_owner, 1000u);
    // Without a user_id option the owner stays empty rather than becoming 0, which would mean
    // root.
    EXPECT_EQ(entries[1].fuse_owner, std::nullopt);
    EXPECT_EQ(entries[2].fuse_owner, std::nullopt) << "not a FUSE mount";
}

}  // namespace
}  // namespace velmora::winfsp::detail::mount_table_test
