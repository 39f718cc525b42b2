#include <gtest/gtest.h>

#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/blob_store_operation.hpp>
#include <velmora/storage/offline_store.hpp>

#include "memory_disk.hpp"
#include "scoped_log.hpp"
#include "state_writes.hpp"

namespace velmora::mount::disk_saves_test {
namespace {

struct SavedDisk {
    explicit SavedDisk(std::shared_ptr<storage::BlobStore> record_store)
        : store(std::move(record_store)), fs(fs::fs_state_new(testing::memory_disk(store))) {}

    void change() {
        std::lock_guard lock(fs.mutex);
        ASSERT_TRUE(engine::disk_make_dir(fs.state.disk, "/Docs" + std::to_string(++folders)));
    }

    std::shared_ptr<storage::BlobStore> store;
    SharedFs fs;
    std::mutex save_lock;
    int folders = 0;
};

TEST(DiskSaves, AFullSaveStoresTheStateAndAJournalSaveOnlyWhatChanged) {
    auto memory = std::make_shared<storage::MemoryStore>();
    SavedDisk disk(memory);
    const std::string state_key = state::state_object_key(disk.fs.state.disk.disk_id);

    disk.change();
    save_state(disk.fs, disk.save_lock, SaveMode::FullState);
    EXPECT_EQ(memory->versions(state_key).size(), 1u);

    const auto puts = [&] { return memory->calls(storage::BlobStoreOperation::Put); };
    const std::uint64_t before = puts();
    save_state(disk.fs, disk.save_lock, SaveMode::Journal);
    EXPECT_EQ(puts(), before) << "nothing changed, nothing stored";

    disk.change();
    save_state(disk.fs, disk.save_lock, SaveMode::Journal);
    EXPECT_EQ(puts(), before + 1) << "a journal entry";
    EXPECT_EQ(memory->versions(state_key).size(), 1u);
}

TEST(DiskSaves, AStoreThatCannotBeReachedIsReportedAndTheNextSaveTriesAgain) {
    testing::ScopedLog log;
    SavedDisk disk(std::make_shared<storage::OfflineStore>());
    std::atomic<bool> dirty{true};
    disk.change();
    periodic_save(SnapshotPolicy{}, disk.fs, disk.save_lock, dirty);
    EXPECT_FALSE(dirty.load());
    EXPECT_NE(log.text().find("] save_state.commit: core: "), std::string::npos);
    std::lock_guard lock(disk.fs.mutex);
    EXPECT_TRUE(disk.fs.state.disk.full_state_due);
}

TEST(DiskSaves, TheFinaliseStepSavesTheWholeStateUnlessSkipped) {
    auto memory = std::make_shared<storage::MemoryStore>();
    SavedDisk disk(memory);
    const std::string state_key = state::state_object_key(disk.fs.state.disk.disk_id);
    std::atomic<bool> dirty{true};
    disk.change();

    finalize_step(disk.fs, disk.save_lock, dirty, SnapshotPolicy{}, true, false);
    EXPECT_TRUE(dirty.load());
    EXPECT_TRUE(memory->versions(state_key).empty());

    SnapshotPolicy enabled;
    enabled.enabled = 1;
    testing::write_file(disk.fs, "/a.txt", "kept");
    finalize_step(disk.fs, disk.save_lock, dirty, enabled, false, false);
    EXPECT_FALSE(dirty.load());
    EXPECT_FALSE(memory->versions(state_key).empty());
    std::lock_guard lock(disk.fs.mutex);
    EXPECT_EQ(disk.fs.state.disk.snapshots.size(), 1u) << "the last automatic snapshot";
}

}  // namespace
}  // namespace velmora::mount::disk_saves_test
