#include <gtest/gtest.h>

#include <thread>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/fs/closed_file_batches.hpp>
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

// A small file written and closed into the queue of the stager's batches.
void close_queued(SharedFs& shared, const std::string& path, std::string_view text) {
    const std::uint64_t id = testing::create_writable(shared, path);
    testing::write_at(shared, id, 0, text);
    std::lock_guard lock(shared.mutex);
    ASSERT_TRUE(fs::close_can_batch(shared.state, id));
    ASSERT_TRUE(fs::fs_close_to_batch(shared.state, id));
}

TEST(DiskSaves, ASaveHoldsTheBatchInFlightAndTheFilesStillQueued) {
    auto memory = std::make_shared<storage::MemoryStore>();
    SavedDisk disk(memory);
    const std::string state_key = state::state_object_key(disk.fs.state.disk.disk_id);
    close_queued(disk.fs, "/taken.txt", "in flight");
    std::optional<fs::ClosedFileBatch> batch;
    {
        std::lock_guard lock(disk.fs.mutex);
        batch = fs::take_closed_files(disk.fs.state);
    }
    ASSERT_TRUE(batch);
    close_queued(disk.fs, "/queued.txt", "still queued");

    std::atomic<bool> saved{false};
    std::thread saver([&] {
        save_state(disk.fs, disk.save_lock, SaveMode::FullState);
        saved = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(saved.load()) << "the save went ahead of the batch in flight";

    run_on_mount_runtime(batch->content.seal());
    std::unique_lock lock(disk.fs.mutex);
    batch->content.plan_uploads(disk.fs.state.disk);
    lock.unlock();
    run_on_mount_runtime(batch->content.upload());
    lock.lock();
    EXPECT_TRUE(fs::record_closed_files(disk.fs.state, *batch));
    lock.unlock();
    disk.fs.closed_files_recorded.notify_all();
    saver.join();

    EXPECT_EQ(memory->versions(state_key).size(), 1u);
    lock.lock();
    EXPECT_TRUE(disk.fs.state.unstaged_files.empty());
    for (const auto& [path, size] : {std::pair{"/taken.txt", 9u}, {"/queued.txt", 12u}}) {
        const auto node = disk.fs.state.disk.fat.resolve_path_node(path);
        ASSERT_TRUE(node) << path;
        EXPECT_EQ((*node)->size, size) << path;
        EXPECT_TRUE((*node)->completo) << path;
    }
}

}  // namespace
}  // namespace velmora::mount::disk_saves_test
