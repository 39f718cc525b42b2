/*
 * Converts a disk stored in format 2 to format 3 and checks both the disk in memory and the stored
 * state. The fixture prepares a version 2 state with one journal entry, so a conversion has to
 * replace the state and fold in the journal. A failed write must leave the old format in force on
 * both sides.
 */
#include <gtest/gtest.h>

#include <velmora/crypto/container.hpp>
#include <velmora/engine/disk_format_conversion.hpp>
#include <velmora/state/disk_object_keys.hpp>

#include "loaded_disk.hpp"

namespace velmora::engine::disk_format_conversion_test {
namespace {

using state::testing::put_file;
using storage::BlobStoreOperation;
using storage::testing::run_task;
using testing::commit;

class DiskFormatConversionTest : public ::testing::Test {
  protected:
    DiskFormatConversionTest() {
        // Set before the first commit, so the first stored state already carries version 2.
        disk_.format_version = 2;
        EXPECT_TRUE(commit(disk_));
        put_file(disk_, "a", 1);
        EXPECT_TRUE(commit(disk_));  // journal entry 0
    }

    // Reads the version from the header of the stored state, which is parsed without a key. This
    // shows what the store holds, independent of disk_.format_version.
    [[nodiscard]] std::uint16_t stored_version() const {
        const auto bytes = run_task(stored_.store().get(state::state_object_key(stored_.id())));
        return crypto::parse_sealed_header(*bytes)->version;
    }

    testing::StoredDisk stored_;
    state::OpenDisk disk_ = stored_.create();
};

TEST_F(DiskFormatConversionTest, AnOlderDiskIsStoredWholeInTheCurrentFormat) {
    ASSERT_EQ(stored_version(), 2);
    // Left uncommitted, so the conversion must carry a pending change as well as the journaled
    // "a".
    put_file(disk_, "b", 2);
    ASSERT_TRUE(run_task(fs_convert_disk_format(disk_)));
    EXPECT_EQ(disk_.format_version, 3);
    EXPECT_EQ(stored_version(), 3);
    EXPECT_EQ(disk_.journal_counter, 0u);
    EXPECT_TRUE(stored_.store().versions(state::journal_object_key(stored_.id(), 0)).empty());

    const state::OpenDisk loaded = stored_.reload();
    EXPECT_EQ(loaded.format_version, 3);
    EXPECT_EQ(state::testing::persistent(loaded), state::testing::persistent(disk_));

    // A disk already in the current format is left alone: the second call succeeds without a Put.
    const std::uint64_t puts = stored_.store().calls(BlobStoreOperation::Put);
    ASSERT_TRUE(run_task(fs_convert_disk_format(disk_)));
    EXPECT_EQ(stored_.store().calls(BlobStoreOperation::Put), puts);
}

TEST_F(DiskFormatConversionTest, AStorageErrorLeavesTheFormatAndDueAFullState) {
    // Only Put fails, so stored_version can still read the state afterwards.
    stored_.store().fail(BlobStoreOperation::Put, storage::StorageError::offline());
    EXPECT_EQ(run_task(fs_convert_disk_format(disk_)).error(),
              state::CoreError::from_storage(storage::StorageError::offline()));
    EXPECT_EQ(disk_.format_version, 2);
    // The version in memory stays 2, matching the store, and the due full state makes the next
    // commit write everything.
    EXPECT_TRUE(disk_.full_state_due);
    EXPECT_EQ(stored_version(), 2);
}

}  // namespace
}  // namespace velmora::engine::disk_format_conversion_test
