/*
 * Checks that a disk's pending state can be saved into a local folder and laid back over a copy
 * loaded from the store. The fixture commits a newly created disk first, so the store holds an
 * older state to start from. A test then points local_state at a folder, writes with
 * save_state_locally and reads back with load_disk_state. Whether the file is used, refused,
 * removed or kept shows in the loaded handle's flags and in the folder itself.
 */
#include <gtest/gtest.h>

#include <velmora/engine/local_state_save.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "loaded_disk.hpp"

namespace velmora::engine::local_state_save_test {
namespace {

using state::testing::persistent;
using state::testing::put_file;
using testing::commit;

class LocalStateSaveTest : public ::testing::Test {
  protected:
    LocalStateSaveTest() { EXPECT_TRUE(commit(disk_)); }

    [[nodiscard]] std::shared_ptr<const state::LocalStateDir> folder() const {
        return std::make_shared<state::LocalStateDir>(state::LocalStateDir{folder_.path()});
    }

    testing::StoredDisk stored_;
    // Made by stored_, so it must stay declared after it; the constructor body commits it once
    // both exist.
    state::OpenDisk disk_ = stored_.create();
    storage::testing::TempFolder folder_;
};

TEST_F(LocalStateSaveTest, TheLocalStateIsLaidOverTheStoredOne) {
    disk_.local_state = folder();
    put_file(disk_, "offline.txt", 1);
    ASSERT_TRUE(save_state_locally(disk_, false));

    state::OpenDisk loaded = stored_.reload();
    // The file was put after the commit, so the store alone cannot give it. Without this check the
    // equality below could hold with nothing laid over.
    ASSERT_NE(persistent(loaded), persistent(disk_));
    loaded.local_state = folder();
    // Set on this handle only: the load must leave the counter as it finds it.
    loaded.journal_counter = 5;
    ASSERT_TRUE(load_disk_state(loaded));
    EXPECT_EQ(persistent(loaded), persistent(disk_));
    EXPECT_TRUE(loaded.local_state_loaded);
    EXPECT_TRUE(loaded.full_state_due);
    EXPECT_EQ(loaded.journal_counter, 5u);
    EXPECT_EQ(loaded.change_baseline.size(), 1u);
}

TEST_F(LocalStateSaveTest, AStateFileOfAnotherDiskLeavesTheDiskAsLoaded) {
    // The same disk id under another key, so only the key tells this state file from the loaded
    // disk's own.
    state::OpenDisk other =
        state::create_disk_handle(state::testing::filled_key(9), disk_.disk_id, nullptr, {}, 4, 2);
    other.local_state = folder();
    ASSERT_TRUE(save_state_locally(other, false));

    state::OpenDisk loaded = stored_.reload();
    const state::DiskState before = persistent(loaded);
    loaded.local_state = folder();
    EXPECT_EQ(load_disk_state(loaded).error(),
              state::CoreError::from_crypto(crypto::CryptoError::CommitmentMismatch));
    EXPECT_EQ(persistent(loaded), before);
    EXPECT_FALSE(loaded.local_state_loaded);
    EXPECT_FALSE(loaded.full_state_due);
}

TEST_F(LocalStateSaveTest, WithoutAFileOrAFolderNothingChanges) {
    EXPECT_TRUE(load_disk_state(disk_));
    disk_.local_state = folder();
    EXPECT_TRUE(load_disk_state(disk_));
    EXPECT_FALSE(disk_.local_state_loaded);
}

TEST_F(LocalStateSaveTest, NothingPendingClearsOnlyWhenNoChunkWaitsAndNothingWasLoaded) {
    disk_.local_state = folder();
    ASSERT_TRUE(save_state_locally(disk_, false));
    // With true and no chunk waiting, the save removes the file that the call before it wrote.
    ASSERT_TRUE(save_state_locally(disk_, true));
    EXPECT_FALSE(state::local_state_present(*disk_.local_state));

    put_file(disk_, "unplaced.bin", 3);  // its chunk has no placement yet
    ASSERT_TRUE(save_state_locally(disk_, true));
    EXPECT_TRUE(state::state_file_exists(*disk_.local_state));
}

TEST_F(LocalStateSaveTest, AFailedWriteIsReported) {
    // The subfolder is never made, so the write has nowhere to go and must come back as an error.
    disk_.local_state =
        std::make_shared<state::LocalStateDir>(state::LocalStateDir{folder_.path() / "none"});
    const auto saved = save_state_locally(disk_, false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), state::CoreError::Kind::Other);
    EXPECT_TRUE(saved.error().message().starts_with("stato locale non salvato: "));
}

}  // namespace
}  // namespace velmora::engine::local_state_save_test
