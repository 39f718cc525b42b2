/*
 * Runs the saves of a mounted disk against in-memory, offline and delaying stores, and checks what
 * they leave in the store and in the disk's own flags. A test changes the disk through its mutex,
 * lets the mutex go, saves with a separate save lock, and then counts stored versions and puts or
 * loads the disk again. Two tests add threads: one stops a journal put halfway while a whole state
 * is written beside it, the other keeps a batch of closed files unfinished while a save starts. In
 * both, the main thread decides when the blocked side may go on and joins it before looking at the
 * result.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <thread>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/engine/disk_loader.hpp>
#include <velmora/fs/closed_file_batches.hpp>
#include <velmora/fs/file_versions.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/storage/blob_store_operation.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/offline_store.hpp>

#include "memory_disk.hpp"
#include "scoped_log.hpp"
#include "state_writes.hpp"

namespace velmora::mount::disk_saves_test {
namespace {

// The store must stay declared ahead of the file system: members are initialised in declaration
// order, and the disk is built from the store member once the constructor's argument has been
// moved into it.
struct SavedDisk {
    explicit SavedDisk(std::shared_ptr<storage::BlobStore> record_store)
        : store(std::move(record_store)), fs(fs::fs_state_new(testing::memory_disk(store))) {}

    // Each call makes a folder with a new number, /Docs1, then /Docs2, so a change is never a
    // repeat of an earlier one and the counter tells a test which folders to look for afterwards.
    // It takes the mutex itself.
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

    // Counts puts under any key, so an unchanged number means that no record at all was stored,
    // not just no state.
    const auto puts = [&] { return memory->calls(storage::BlobStoreOperation::Put); };
    const std::uint64_t before = puts();
    save_state(disk.fs, disk.save_lock, SaveMode::Journal);
    EXPECT_EQ(puts(), before) << "nothing changed, nothing stored";

    disk.change();
    save_state(disk.fs, disk.save_lock, SaveMode::Journal);
    // One more put while the state key still has a single version: the change went to a record of
    // its own and the whole state was not written again.
    EXPECT_EQ(puts(), before + 1) << "a journal entry";
    EXPECT_EQ(memory->versions(state_key).size(), 1u);
}

TEST(DiskSaves, AStoreThatCannotBeReachedIsReportedAndTheNextSaveTriesAgain) {
    testing::ScopedLog log;
    SavedDisk disk(std::make_shared<storage::OfflineStore>());
    std::atomic<bool> dirty{true};
    disk.change();
    periodic_save(SnapshotPolicy{}, disk.fs, disk.save_lock, dirty);
    // The dirty flag is cleared even though the store refused the save. What makes the next save
    // try again is full_state_due, checked below.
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

    // With the fifth argument true the step is skipped: the change stays dirty and the state key
    // has no version. The second call passes false there and does save.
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

// Holds the put of the first record whose key holds `held_key`, once armed, until let go.
class HeldPut final : public storage::ForwardingStore {
  public:
    HeldPut(std::shared_ptr<storage::BlobStore> inner, std::string held_key)
        : ForwardingStore(std::move(inner)), held_key_(std::move(held_key)) {}

    // Disarming by exchange under the mutex lets just one matching put wait; later ones, and those
    // that come while it is held, pass straight through. The wait gives the mutex up, so let_go
    // can take it, and the lock ends before the record is forwarded. The waiting blocks the thread
    // that runs the put rather than suspending the coroutine.
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        if (key.find(held_key_) != std::string_view::npos) {
            std::unique_lock lock(mutex_);
            if (std::exchange(armed_, false)) {
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return let_go_; });
            }
        }
        co_return co_await ForwardingStore::put(key, bytes);
    }

    void arm() {
        const std::lock_guard lock(mutex_);
        armed_ = true;
    }
    // Returns at once if the put is already held, since the flag is tested before sleeping.
    // Neither held_ nor let_go_ is set back, so one object serves for one hold.
    void wait_held() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_; });
    }
    void let_go() {
        const std::lock_guard lock(mutex_);
        let_go_ = true;
        changed_.notify_all();
    }

  private:
    std::string held_key_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool held_ = false;
    bool let_go_ = false;
};

// What stores a whole state on a mounted disk besides its saves.
struct WholeStateWriter {
    const char* name;
    std::function<void(SharedFs&, const std::shared_ptr<std::mutex>&)> write;
};

// An ASSERT that fails in one of these functions returns from that function alone, so the thread
// calling it still fulfils its promise and can be joined.
const WholeStateWriter kWholeStateWriters[] = {
    {"the release of the finalise step",
     [](SharedFs& shared, const std::shared_ptr<std::mutex>& save_lock) {
         release_unreferenced_locked(shared, *save_lock);
     }},
    {"a version restore",
     [](SharedFs& shared, const std::shared_ptr<std::mutex>& save_lock) {
         std::string version;
         {
             std::lock_guard lock(shared.mutex);
             const auto versions = state::versions_of_path(shared.state.disk, "/doc.txt");
             ASSERT_TRUE(versions && !versions->empty());
             // A version is named to the restore by the hex text of its node's bytes; the first
             // one listed is taken.
             version = state::to_hex(versions->front().node.bytes);
         }
         // The deleter does nothing because the file system belongs to the test's SavedDisk, which
         // outlives this access.
         const MountAccess access{"P:", std::shared_ptr<SharedFs>(&shared, [](SharedFs*) {}),
                                  save_lock};
         const auto restored = restore_version_locked(access, "/doc.txt", version);
         ASSERT_TRUE(restored) << restored.error();
     }},
};

// A whole state written while a save's journal entry is on its way to the store must wait for
// it: otherwise the entry's answer lands in the new generation, setting its journal counter past
// entries it never had, and the saves after it are never read back.
TEST(DiskSaves, AWholeStateWrittenBesideASaveInFlightLosesNoLaterSave) {
    for (const WholeStateWriter& writer : kWholeStateWriters) {
        SCOPED_TRACE(writer.name);
        auto memory = std::make_shared<storage::MemoryStore>();
        auto held = std::make_shared<HeldPut>(memory, "/jrnl/");
        SavedDisk disk(held);
        auto save_lock = std::make_shared<std::mutex>();
        testing::write_file(disk.fs, "/doc.txt", "first");
        {
            std::lock_guard lock(disk.fs.mutex);
            // Gives /doc.txt a recorded version, without which the restore would have nothing to
            // go back to.
            ASSERT_TRUE(fs::fs_record_version(disk.fs.state, "/doc.txt", 100));
        }
        disk.change();
        // The full save starts a generation and the journal save after it adds an entry, so the
        // entry held below is not the first.
        ASSERT_TRUE(save_state(disk.fs, *save_lock, SaveMode::FullState));
        disk.change();
        ASSERT_TRUE(save_state(disk.fs, *save_lock, SaveMode::Journal));

        disk.change();
        held->arm();
        std::thread in_flight(
            [&] { EXPECT_TRUE(save_state(disk.fs, *save_lock, SaveMode::Journal)); });
        held->wait_held();
        // The wait on this promise has a limit because a writer that rightly waits for the save
        // cannot finish before let_go; waiting without one would block the test for good.
        std::promise<void> written;
        std::thread whole_state([&] {
            writer.write(disk.fs, save_lock);
            written.set_value();
        });
        // Unless it waits for the save, the whole state is written meanwhile.
        written.get_future().wait_for(std::chrono::milliseconds(300));
        held->let_go();
        in_flight.join();
        whole_state.join();

        disk.change();
        ASSERT_TRUE(save_state(disk.fs, *save_lock, SaveMode::Journal));  // an fsync's save
        // Reads the memory store directly, which holds whatever HeldPut forwarded. Four folders
        // are expected: /Docs1 from the full save, /Docs2 from the first entry, /Docs3 from the
        // held one and /Docs4 from the save made after the whole state.
        auto reopened = run_on_mount_runtime(engine::load_disk_from_store(
            testing::memory_disk_key(), disk.fs.state.disk.disk_id, memory,
            disk.fs.state.disk.backends, 1, 0, engine::Realignment::InMemory));
        ASSERT_TRUE(reopened) << reopened.error().message();
        reopened->fat.set_case_insensitive(true);
        for (int folder = 1; folder <= disk.folders; ++folder) {
            const std::string path = "/Docs" + std::to_string(folder);
            EXPECT_TRUE(reopened->fat.fat_entry_kind(path)) << path << " lost";
        }
    }
}

// A small file written and closed into the queue of the stager's batches.
void close_queued(SharedFs& shared, const std::string& path, std::string_view text) {
    // The file is written before the mutex is taken; asking whether it can be batched and queueing
    // it happen under one lock.
    const std::uint64_t id = testing::create_writable(shared, path);
    testing::write_at(shared, id, 0, text);
    std::lock_guard lock(shared.mutex);
    ASSERT_TRUE(fs::close_can_batch(shared.state, id));
    ASSERT_TRUE(fs::fs_close_to_batch(shared.state, id));
}

// The test plays the stager by hand: it takes one file out of the queue as a batch, queues
// another, and finishes the batch only after seeing that the save has not completed.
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

    // Sealing and uploading run with the mutex free, while planning and recording touch the disk
    // and hold it. The notification follows the recording, so a waiter that wakes finds the batch
    // recorded.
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
    // Nothing is left unstaged: the test recorded /taken.txt, and the save itself dealt with
    // /queued.txt. The sizes below are the lengths of the two texts, 9 and 12 bytes.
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
