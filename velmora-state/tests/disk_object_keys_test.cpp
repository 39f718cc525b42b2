/*
 * Pins the object keys under which a disk's records are stored and the test that tells state and
 * journal keys from other records. Keys are compared as literal text, since a changed spelling
 * would no longer find objects already stored.
 */
#include <gtest/gtest.h>

#include <limits>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_object_keys.hpp>

namespace velmora::state::disk_object_keys_test {
namespace {

TEST(DiskObjectKeysTest, KeysSitUnderTheDisksFolder) {
    const DiskId id = *parse_disk_id("00112233445566778899aabbccddeeff");
    const std::string folder = "disks/00112233445566778899aabbccddeeff";
    EXPECT_EQ(disk_records_prefix(id), folder + "/");
    EXPECT_EQ(state_object_key(id), folder + "/state");
    EXPECT_EQ(disk_key_object_key(id), folder + "/dk");
    EXPECT_EQ(journal_prefix(id), folder + "/jrnl/");
    EXPECT_EQ(journal_object_key(id, 0), folder + "/jrnl/00000000000000000000");
    EXPECT_EQ(journal_object_key(id, 7), folder + "/jrnl/00000000000000000007");
    // The largest 64-bit number has 20 digits, the width to which smaller ones are padded with
    // zeros, so sorting keys as text also sorts them by number.
    EXPECT_EQ(journal_object_key(id, std::numeric_limits<std::uint64_t>::max()),
              folder + "/jrnl/18446744073709551615");
}

TEST(DiskObjectKeysTest, StateAndJournalKeysAreToldFromTheOtherRecords) {
    const DiskId id = *parse_disk_id("00112233445566778899aabbccddeeff");
    EXPECT_TRUE(is_disk_state_or_journal_key(state_object_key(id)));
    EXPECT_TRUE(is_disk_state_or_journal_key(journal_object_key(id, 7)));
    // The release record is grouped with state and journal keys, unlike the disk's key material
    // checked below.
    EXPECT_TRUE(is_disk_state_or_journal_key(release_record_key(id)));
    // Near misses: a missing id, a folder too many, something after "state", "jrnl" without an
    // entry, and another top folder.
    for (const std::string_view other :
         {"catalog", "account", "disks/00112233445566778899aabbccddeeff/dk", "disks/state",
          "disks/a/b/state", "disks/a/state/x", "disks/a/jrnl", "other/a/state"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(is_disk_state_or_journal_key(other));
    }
    EXPECT_FALSE(is_disk_state_or_journal_key(disk_key_object_key(id)));
}

}  // namespace
}  // namespace velmora::state::disk_object_keys_test
