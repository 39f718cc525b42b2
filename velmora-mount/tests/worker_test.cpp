// The worker of a disk and the unmount sequence, on handles without a drive.

#include <gtest/gtest.h>

#include <thread>
#include <velmora/fs/activity.hpp>
#include <velmora/fs/disk_services.hpp>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "memory_disk.hpp"
#include "scoped_log.hpp"
#include "state_writes.hpp"

namespace velmora::mount::worker_test {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A background session whose disk already holds staged files: the worker starts as soon as
// the handle exists, so the files are written before, into a handle made for that.
std::unique_ptr<MountHandle> session_with_staged_files(const testing::CachedMemoryDisk& disk,
                                                       SnapshotPolicy policy = {}) {
    auto writer = start_background_session(disk.create(), SnapshotPolicy{});
    mark_purged(*writer);
    testing::write_file(*writer->fs, "/a.bin", testing::noise_text(3 << 20, 7));
    state::OpenDisk staged = std::move(writer->fs->state.disk);
    writer.reset();
    return start_background_session(std::move(staged), policy);
}

TEST(Worker, ABackgroundSessionUploadsWhatIsPendingThenFinalisesAndSaves) {
    testing::ScopedLog log;
    testing::CachedMemoryDisk disk;
    SnapshotPolicy policy;
    policy.enabled = 1;
    auto handle = session_with_staged_files(disk, policy);
    EXPECT_GT(handle->pending_cache->load(), 0u);
    ASSERT_TRUE(eventually([&] { return mount_finalized_get(*handle); }));
    EXPECT_EQ(pending_upload_count_locked(*handle), 0u);
    const DiskId id = handle->fs->state.disk.disk_id;
    handle.reset();
    EXPECT_FALSE(disk.store->versions(state::state_object_key(id)).empty());
    EXPECT_NE(log.text().find("] drain: caricati="), std::string::npos);
}

TEST(Worker, WithTheStoragesDownFinalisationComesAtOnceAndSaysWhatIsLeft) {
    testing::ScopedLog log;
    testing::CachedMemoryDisk disk;
    disk.go_offline();
    auto handle = session_with_staged_files(disk);
    ASSERT_TRUE(eventually([&] { return mount_finalized_get(*handle); }));
    handle.reset();
    const std::string text = log.text();
    EXPECT_NE(text.find("] deferred.finalize: ms="), std::string::npos) << "always written";
    EXPECT_NE(text.find(" offline=true "), std::string::npos);
    EXPECT_EQ(text.find(" leftover=0 "), std::string::npos);
}

// A disk with nowhere to stage keeps a refused file's content in memory; the worker tries it
// again at its saves until the storage takes it, and says at the unmount what was left unstored.
TEST(Worker, AClosedFileTheStorageRefusedIsStoredOnceItTakesWritesAgain) {
    testing::ScopedLog log;
    auto faulty =
        std::make_shared<storage::FaultyBackend>(std::make_shared<storage::MemoryBackend>("mem:a"));
    state::OpenDisk disk = testing::memory_disk();
    disk.backends = {faulty};
    faulty->add_fault(storage::BackendOperation::PutReturningId,
                      storage::Fault::fail(storage::StorageError::backend("rifiutato")));
    auto handle = start_background_session(std::move(disk), SnapshotPolicy{});
    handle->finalize_requested->store(false);  // a worker like that of a mounted drive
    const auto unstored = [&] {
        std::lock_guard lock(handle->fs->mutex);
        return fs::unstored_closed_files(handle->fs->state);
    };
    for (const char* path : {"/kept.txt", "/also.txt"}) {
        const std::uint64_t id = testing::create_writable(*handle->fs, path);
        testing::write_at(*handle->fs, id, 0, "contenuto");
        std::lock_guard lock(handle->fs->mutex);
        EXPECT_FALSE(run_on_mount_runtime(fs::fs_close(handle->fs->state, id)));
    }
    EXPECT_EQ(unstored(), 2u);
    EXPECT_EQ(upload_failure_cached(*handle), storage::StorageError::backend("rifiutato"));

    faulty->clear_faults();
    ASSERT_TRUE(eventually([&] { return unstored() == 0; }));
    EXPECT_FALSE(upload_failure_cached(*handle));
    {
        std::lock_guard lock(handle->fs->mutex);
        EXPECT_EQ(handle->fs->state.disk.fat.resolve_path_node("/kept.txt").value()->size, 9u);
    }

    const std::uint64_t id = testing::create_writable(*handle->fs, "/late.txt");
    testing::write_at(*handle->fs, id, 0, "tardi");
    faulty->add_fault(storage::BackendOperation::PutReturningId,
                      storage::Fault::fail(storage::StorageError::backend("rifiutato")));
    {
        std::lock_guard lock(handle->fs->mutex);
        EXPECT_FALSE(run_on_mount_runtime(fs::fs_close(handle->fs->state, id)));
    }
    handle.reset();
    EXPECT_NE(log.text().find("] unmount.non_salvati: file=1 motivo=backend: rifiutato"),
              std::string::npos)
        << log.text();
}

// A handle whose worker runs as a mounted drive's does, with automatic snapshots at `interval`.
std::unique_ptr<MountHandle> snapshotting_session(const testing::CachedMemoryDisk& disk,
                                                  std::uint64_t interval) {
    SnapshotPolicy policy;
    policy.enabled = 1;
    policy.interval_secs = interval;
    auto handle = start_background_session(disk.create(), policy);
    handle->finalize_requested->store(false);
    return handle;
}

std::size_t snapshot_count(MountHandle& handle) {
    std::lock_guard lock(handle.fs->mutex);
    return handle.fs->state.disk.snapshots.size();
}

std::uint64_t stored_state_reads(const testing::CachedMemoryDisk& disk) {
    using storage::BlobStoreOperation;
    return disk.store->calls(BlobStoreOperation::Get) +
           disk.store->calls(BlobStoreOperation::History) +
           disk.store->calls(BlobStoreOperation::GetAt);
}

TEST(Worker, AnIntervalOfZeroTakesNoAutomaticSnapshots) {
    testing::CachedMemoryDisk disk;
    auto handle = snapshotting_session(disk, 0);
    testing::write_file(*handle->fs, "/a.txt", "contenuto");
    std::this_thread::sleep_for(1s);  // five of the worker's turns
    EXPECT_EQ(snapshot_count(*handle), 0u);
}

TEST(Worker, AnIdleDiskReadsNothingStoredForItsAutomaticSnapshots) {
    testing::CachedMemoryDisk disk;
    auto handle = snapshotting_session(disk, 1);
    testing::write_file(*handle->fs, "/a.txt", "contenuto");
    ASSERT_TRUE(eventually([&] { return snapshot_count(*handle) == 1; }));
    std::this_thread::sleep_for(2s);  // the save after the change
    const std::uint64_t reads = stored_state_reads(disk);
    std::this_thread::sleep_for(2500ms);  // two snapshot intervals with nothing changed
    EXPECT_EQ(stored_state_reads(disk), reads);
    EXPECT_EQ(snapshot_count(*handle), 1u);

    testing::write_file(*handle->fs, "/b.txt", "altro");
    EXPECT_TRUE(eventually([&] { return snapshot_count(*handle) == 2; }));
}

// Deltas stored as the drive's fsyncs store them, then the drive left alone: a journal longer
// than one read of it is folded into a whole state at the worker's next save, while a shorter one
// waits for the changes to come.
TEST(Worker, AnIdleDriveFoldsALongJournalIntoAWholeState) {
    const struct {
        std::uint32_t deltas;
        bool folded;
    } cases[] = {{17, true}, {16, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deltas);
        auto handle = start_background_session(testing::memory_disk(), SnapshotPolicy{});
        handle->finalize_requested->store(false);  // a worker like that of a mounted drive
        const auto journal = [&] {
            std::lock_guard lock(handle->fs->mutex);
            return handle->fs->state.disk.journal_counter;
        };
        ASSERT_TRUE(save_state(*handle->fs, *handle->save_lock, SaveMode::FullState));
        for (std::uint32_t i = 0; i < c.deltas; ++i) {
            // Looked at before the save: once a journal is worth folding, the worker may fold it.
            ASSERT_EQ(journal(), i);
            testing::write_file(*handle->fs, "/f" + std::to_string(i), "contenuto");
            ASSERT_TRUE(save_state(*handle->fs, *handle->save_lock, SaveMode::Journal));
        }
        if (c.folded) {
            EXPECT_TRUE(eventually([&] { return journal() == 0; }));
        } else {
            std::this_thread::sleep_for(3500ms);  // two of the worker's saves
            EXPECT_EQ(journal(), c.deltas);
        }
    }
}

// A worker like that of a mounted drive, over a disk whose every upload takes `upload_time`.
std::unique_ptr<MountHandle> worker_with_slow_uploads(const testing::CachedMemoryDisk& disk,
                                                      std::chrono::milliseconds upload_time) {
    for (auto operation :
         {storage::BackendOperation::Put, storage::BackendOperation::PutReturningId}) {
        disk.faulty->add_fault(operation, storage::Fault::delay(upload_time));
    }
    auto handle = start_background_session(disk.create(), SnapshotPolicy{});
    handle->finalize_requested->store(false);
    return handle;
}

// Files closed every 100 ms while each upload takes 300 ms keep the drain finding new chunks
// for 4 s; the state is still saved meanwhile, so what was closed is not held unsaved until the
// uploads end.
TEST(Worker, AnUploadThatGoesOnLetsTheStateBeSavedMeanwhile) {
    testing::CachedMemoryDisk disk;
    auto handle = worker_with_slow_uploads(disk, 300ms);
    const auto state_puts = [&] { return disk.store->calls(storage::BlobStoreOperation::Put); };
    const std::uint64_t before = state_puts();
    for (std::uint32_t i = 0; i < 40; ++i) {
        testing::write_file(*handle->fs, "/f" + std::to_string(i), testing::noise_text(4096, i));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(state_puts(), before);
}

// One upload pass that outlasts several saves: a file closed while it runs is stored at the
// usual pace, before the pass's upload ends, not once it has.
TEST(Worker, AFileClosedWhileAnUploadPassRunsIsSavedBeforeThePassEnds) {
    testing::CachedMemoryDisk disk;
    auto handle = worker_with_slow_uploads(disk, 6s);
    const auto unplaced = [&] {
        std::lock_guard lock(handle->fs->mutex);
        return fs::pending_upload_count(handle->fs->state);
    };
    const auto uploading = [&] {
        std::lock_guard lock(handle->fs->mutex);
        return !handle->fs->state.disk.uploads_in_flight.empty();
    };
    const auto state_puts = [&] { return disk.store->calls(storage::BlobStoreOperation::Put); };
    testing::write_file(*handle->fs, "/a", testing::noise_text(4096, 1));
    ASSERT_TRUE(eventually(uploading));
    const std::uint64_t before = state_puts();
    testing::write_file(*handle->fs, "/b", testing::noise_text(4096, 2));
    handle->dirty->store(true);  // as the drive's close does
    ASSERT_TRUE(eventually([&] { return state_puts() > before; }));
    EXPECT_EQ(unplaced(), 2u);  // the chunks of both files: the first upload is still held
}

TEST(Unmount, CopiesCutOffByTheUnmountGoToTheTrashAndTheAlwaysLineNamesNoPath) {
    for (const bool optional_lines : {false, true}) {
        testing::ScopedLog log;
        log.switch_optional_lines(optional_lines);
        testing::CachedMemoryDisk disk;
        auto handle = start_background_session(disk.create(), SnapshotPolicy{});
        handle->finalize_requested->store(false);  // a worker like that of a mounted drive
        testing::write_file(*handle->fs, "/whole.bin", "all of it");
        const std::uint64_t copying = testing::create_writable(*handle->fs, "/half.bin");
        testing::write_at(*handle->fs, copying, 0, "only the beginning");
        const SharedFsHandle fs = handle->fs;
        handle.reset();

        ASSERT_EQ(fs->state.disk.trash.size(), 1u);
        EXPECT_EQ(fs->state.disk.trash.front().original_path, "/half.bin");
        EXPECT_FALSE(fs->state.disk.fat.fat_entry_kind("/half.bin"));
        EXPECT_TRUE(fs->state.disk.fat.fat_entry_kind("/whole.bin"));
        const std::string text = log.text();
        EXPECT_NE(text.find("] unmount.copie_incomplete: nel_cestino=1 prima=file#"),
                  std::string::npos);
        EXPECT_EQ(text.find("/half.bin") != std::string::npos, optional_lines)
            << "the path only in the switchable line";
    }
}

TEST(Unmount, WhatCannotBeUploadedIsLeftPendingAndSaid) {
    testing::ScopedLog log;
    testing::CachedMemoryDisk disk;
    auto handle = start_background_session(disk.create(), SnapshotPolicy{});
    handle->finalize_requested->store(false);
    testing::write_file(*handle->fs, "/a.bin", testing::noise_text(2 << 20, 3));
    disk.go_offline();
    {
        std::lock_guard lock(handle->fs->mutex);
        handle->fs->state.disk.offline = true;
    }
    const auto started = std::chrono::steady_clock::now();
    handle.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const std::string text = log.text();
    EXPECT_NE(text.find("] unmount.drain: ms="), std::string::npos) << "always written";
    EXPECT_EQ(text.find(" leftover=0\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora::mount::worker_test
