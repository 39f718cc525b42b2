/*
 * Checks publishing, which adds a labelled snapshot and a size-history point and seals the disk's
 * state to be stored. Some tests go through the publish helper, which drains pending chunks, calls
 * fs_publish under the mutex, stores the sealed write without it and then commits; others call
 * fs_publish directly to reach states the helper would drain away. Together they cover changes
 * made during the store, offline disks, files still being written and chunks held by a running
 * drain.
 */
#include <gtest/gtest.h>

#include <velmora/engine/disk_commit.hpp>
#include <velmora/fs/fs_publish.hpp>
#include <velmora/fs/open_handles.hpp>

#include "cached_disk.hpp"
#include "mount_operations.hpp"

namespace velmora::fs::fs_publish_test {
namespace {

using testing::CachedDisk;
using testing::MountedDisk;

constexpr std::string_view kOfflineRefusal =
    "core: (de)serializzazione dello stato: publish richiede una connessione";
constexpr std::string_view kCopyInProgress = "core: una copia è ancora in corso su questo disco";

// The worker's periodic save: a journal delta unless a full state is due.
void save_delta(MountedDisk& mounted) {
    // Sealing and committing run under the mutex and the store between them does not, so the
    // commit needs both the sealed record and the store's result to update the state.
    auto sealed = mounted.with_state(
        [](FsState& fs) { return seal_state_for_save(fs, engine::CommitMode::Save); });
    ASSERT_TRUE(sealed);
    const state::StoreResult stored = mounted.run(engine::store_sealed_record(*sealed));
    ASSERT_TRUE(mounted.with_state([&](FsState& fs) { return state_commit(fs, *sealed, stored); }));
}

std::uint64_t pending(MountedDisk& mounted) {
    return mounted.with_state([](FsState& fs) { return pending_upload_count(fs); });
}

TEST(FsPublish, ChangesMadeWhileTheWriteIsStoredReachTheNextSave) {
    CachedDisk disk;
    MountedDisk mounted(fs_state_new(disk.create()));
    testing::write_closed_file(mounted, "/a", "alpha");
    testing::write_closed_file(mounted, "/b", "beta");
    // Closed files wait as pending chunks until a drain uploads them, here one chunk for each
    // file.
    ASSERT_EQ(pending(mounted), 2u);

    // The callback runs after the state was sealed, so "/c" is written and uploaded but missing
    // from the record being stored.
    const std::string published = testing::publish(mounted, "sync", "sync", [&] {
        testing::write_closed_file(mounted, "/c", "gamma");
        EXPECT_TRUE(testing::drain_step(mounted));
    });
    ASSERT_EQ(published, "");
    EXPECT_EQ(pending(mounted), 0u);
    const auto state_versions =
        disk.store->versions("disks/11111111111111111111111111111111/state");
    // The publication stored one full state, and "/c" is not in it yet. The commit must therefore
    // still count that change as unsaved, or the save below would lose it.
    ASSERT_EQ(state_versions.size(), 1u);
    EXPECT_TRUE(state_versions[0].checkpoint);

    save_delta(mounted);
    const state::OpenDisk loaded = disk.reload();
    EXPECT_EQ(CachedDisk::stored_text(loaded, "/a"), "alpha");
    EXPECT_EQ(CachedDisk::stored_text(loaded, "/b"), "beta");
    EXPECT_EQ(CachedDisk::stored_text(loaded, "/c"), "gamma");
    ASSERT_EQ(loaded.snapshots.size(), 1u);
    EXPECT_EQ(loaded.snapshots[0].label, "sync");
    EXPECT_EQ(loaded.snapshots[0].created_at, 1700000000u);
    // One object for each of the three small files; nothing was uploaded twice.
    EXPECT_EQ(disk.stored_objects(), 3u);
}

TEST(FsPublish, AnOfflineDiskIsRefusedAtOnceWithTheOfflineError) {
    CachedDisk disk;
    MountedDisk mounted(fs_state_new(disk.create()));
    testing::write_closed_file(mounted, "/a", "alpha");
    // The first check passes, since the disk is not yet marked offline. The drain then meets this
    // fault, uploads nothing and marks it, and the next check refuses instead of waiting out the
    // 30 seconds.
    disk.faulty->add_fault(storage::BackendOperation::PutReturningId,
                           storage::Fault::fail(storage::StorageError::offline()));

    // The drain finds the storages unreachable: no waiting for it can help.
    EXPECT_EQ(testing::publish(mounted, "sync", "sync"), kOfflineRefusal);
    // Already marked offline: refused before anything is drained.
    const std::uint64_t puts = disk.counting->calls(storage::BackendOperation::PutReturningId);
    EXPECT_EQ(testing::publish(mounted, "sync", "sync"), kOfflineRefusal);
    EXPECT_EQ(disk.counting->calls(storage::BackendOperation::PutReturningId), puts);

    mounted.with_state([](FsState& fs) {
        EXPECT_TRUE(fs.disk.snapshots.empty());
        EXPECT_TRUE(fs.disk.size_history.empty());
        // The direct call makes the same check itself, so a caller that skips the helper is
        // refused too.
        const auto direct = storage::testing::run_task(fs_publish(fs, "x", "manual", 1));
        EXPECT_EQ(fs_error_text(direct.error()), kOfflineRefusal);
    });
}

TEST(FsPublish, IsRefusedWhileAFileIsBeingWritten) {
    CachedDisk disk;
    MountedDisk mounted(fs_state_new(disk.create()));
    const std::uint64_t id = *mounted.create("/a");
    mounted.with_state([id](FsState& fs) { mark_handle_writable(fs, id); });
    ASSERT_TRUE(mounted.write(id, 0, "al"));
    EXPECT_EQ(testing::publish(mounted, "sync", "sync"), kCopyInProgress);

    // Both times are moved back, the drive's last change and the handle's last write, so that
    // neither counts as recent. The handle stays open and writable, so it is recent writing that
    // blocks a publication, not an open handle.
    mounted.with_state([&](FsState& fs) {
        fs.last_change = testing::seconds_ago(3);
        fs.handles.at(id).last_write = testing::seconds_ago(3);
    });
    EXPECT_EQ(testing::publish(mounted, "sync", "sync"), "");
}

TEST(FsPublish, AChunkTakenByARunningDrainFailsThePublication) {
    CachedDisk disk;
    MountedDisk mounted(fs_state_new(disk.create()));
    testing::write_closed_file(mounted, "/a", "alpha");
    mounted.with_state([](FsState& fs) {
        // Taking the batch marks the chunk as held by a drain, and fs_publish must refuse until
        // record_uploaded_chunks settles it below. The refusal must leave no snapshot behind.
        const std::vector<Hash> taken = pending_upload_batch(fs, 64);
        ASSERT_EQ(taken.size(), 1u);
        const auto failed = storage::testing::run_task(fs_publish(fs, "sync", "sync", 1));
        EXPECT_EQ(fs_error_text(failed.error()), kCopyInProgress);
        EXPECT_TRUE(fs.disk.snapshots.empty());
        record_uploaded_chunks(fs, taken);
        EXPECT_TRUE(storage::testing::run_task(fs_publish(fs, "sync", "sync", 1)));
    });
}

TEST(FsPublish, NamesTheSnapshotAndItsSizePointAsAskedAndLeavesTheFilesAlone) {
    CachedDisk disk;
    MountedDisk mounted(fs_state_new(disk.create()));
    testing::write_closed_file(mounted, "/a", "alpha");
    mounted.with_state([](FsState& fs) {
        // This handle's content differs from the stored "/a" and was never flushed, which lets the
        // end of the test show that publishing does not touch open files.
        const std::uint64_t id = testing::open_loaded(fs, "/a", "unflushed");
        const PathMap times = fs.path_times;
        ASSERT_TRUE(storage::testing::run_task(fs_publish(fs, "sync", "sync", 10)));
        ASSERT_TRUE(storage::testing::run_task(fs_publish(fs, "x", "manual", 20)));

        ASSERT_EQ(fs.disk.snapshots.size(), 2u);
        EXPECT_EQ(fs.disk.snapshots[0].label, "sync");
        EXPECT_EQ(fs.disk.snapshots[1].label, "x");
        EXPECT_EQ(fs.disk.snapshots[1].created_at, 20u);
        EXPECT_EQ(fs.disk.snapshots[1].seq, fs.disk.snapshots[0].seq + 1);
        // Nothing changed between the two publications, so the second snapshot has an empty
        // summary.
        EXPECT_EQ(fs.disk.snapshots[1].summary, state::VersionSummary{});
        ASSERT_EQ(fs.disk.size_history.size(), 2u);
        EXPECT_EQ(fs.disk.size_history[0].kind, "sync");
        // A "sync" point gets no title, while a "manual" one takes the snapshot's label.
        EXPECT_EQ(fs.disk.size_history[0].title, "");
        EXPECT_EQ(fs.disk.size_history[1].kind, "manual");
        EXPECT_EQ(fs.disk.size_history[1].title, "x");
        EXPECT_EQ(fs.path_times, times);
        EXPECT_EQ(std::get<Loaded>(fs.handles.at(id).content->bytes).data,
                  testing::bytes_of("unflushed"));
    });
}

}  // namespace
}  // namespace velmora::fs::fs_publish_test
