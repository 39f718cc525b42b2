// Handles without a drive (background sessions) and the command services on a handle.

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <tuple>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_services.hpp>

#include "memory_disk.hpp"
#include "scoped_log.hpp"
#include "state_writes.hpp"

namespace velmora::mount::mount_handle_test {
namespace {

using namespace std::chrono_literals;

// Polls every 20 ms on the calling thread and gives up with false after 20 s. The condition runs
// many times, so it must be free of side effects and must not rely on being called once.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(MountHandle, ABackgroundSessionWithNothingPendingFinalisesAtOnce) {
    testing::ScopedLog log;
    log.switch_optional_lines(true);
    auto handle = start_background_session(testing::memory_disk(), SnapshotPolicy{});
    EXPECT_TRUE(handle->mount_point.empty());
    EXPECT_FALSE(handle->host);
    EXPECT_TRUE(eventually([&] { return mount_finalized_get(*handle); }));

    handle.reset();  // joins the worker, whose last line follows its finalisation
    // The log is read only after the reset: read earlier, it could still lack the worker's last
    // lines and the searches below would fail at random.
    const std::string text = log.text();
    EXPECT_NE(text.find("] deferred.finalize: ms="), std::string::npos);
    EXPECT_NE(text.find(" leftover=0 offline=false reauth=false sessione_scaduta=false stall=1"),
              std::string::npos);
    EXPECT_NE(text.find("] unmount.total: ms="), std::string::npos);
    EXPECT_NE(text.find(" bg_finalized=1\n"), std::string::npos);
    // This session has no host, so there is no drive whose end would be waited for and the join
    // line must be absent.
    EXPECT_EQ(text.find("unmount.join"), std::string::npos);
}

TEST(MountHandle, APurgedHandleIsReleasedWithoutDrainOrSave) {
    testing::ScopedLog log;
    log.switch_optional_lines(true);
    auto handle = start_background_session(testing::memory_disk(), SnapshotPolicy{});
    // Purging raises the stop flag but leaves the finalisation request unset. That pair sends the
    // worker out without a drain, which the log shows as abbandonato=1 with no drain line. The
    // other tests here use the same call to have a handle whose state no worker changes.
    mark_purged(*handle);
    EXPECT_TRUE(handle->stop->load());
    EXPECT_FALSE(handle->finalize_requested->load());
    handle.reset();
    const std::string text = log.text();
    EXPECT_NE(text.find(" abbandonato=1\n"), std::string::npos);
    EXPECT_EQ(text.find("unmount.drain"), std::string::npos);
}

// Walks one copy through the three answers: 0 while nothing was written, 2 while a writer still
// has announced bytes to deliver, 1 when the writer is gone but its change is recent.
TEST(MountServices, BusyStateFollowsTheWriters) {
    auto handle = start_background_session(testing::memory_disk(), SnapshotPolicy{});
    mark_purged(*handle);  // keep the worker out of the way
    EXPECT_EQ(unmount_busy_state(*handle), 0);

    const std::uint64_t copying = testing::create_writable(*handle->fs, "/copy.bin");
    {
        std::lock_guard lock(handle->fs->mutex);
        // The length is announced before any data, as a copying program does. With 60 of 100 bytes
        // delivered afterwards, the file counts as an unfinished copy.
        ASSERT_TRUE(run_on_mount_runtime(fs::fs_set_len(handle->fs->state, copying, 100)));
    }
    testing::write_at(*handle->fs, copying, 0, std::string(60, 'x'));
    EXPECT_EQ(unmount_busy_state(*handle), 2) << "60 of the 100 announced bytes written";
    // The services ending in _locked are called here without the mutex held; the blocks that touch
    // the state directly take it themselves and give it back before the next service call.
    EXPECT_GT(active_writer_count_locked(*handle), 0u);
    EXPECT_TRUE(recent_change_locked(*handle).has_value());
    {
        std::lock_guard lock(handle->fs->mutex);
        // Cleaning up the handle ends its part as a writer, so the answer falls from 2 to 1 and
        // not to 0: the change itself is still fresh.
        fs::mark_handle_cleaned_up(handle->fs->state, copying);
    }
    EXPECT_EQ(unmount_busy_state(*handle), 1) << "a change less than 2 s ago";
}

TEST(MountServices, TheCachedPendingCountNeverWaitsForTheLock) {
    auto handle = start_background_session(testing::memory_disk(), SnapshotPolicy{});
    mark_purged(*handle);
    // 7 is a count this empty disk cannot have, so the answer tells which way was taken: 0 means
    // the state was counted, 7 means the cached figure was returned.
    handle->pending_cache->store(7);
    EXPECT_EQ(pending_upload_count_cached(*handle), 0u) << "a free lock refreshes the cache";
    EXPECT_EQ(handle->pending_cache->load(), 0u);

    handle->pending_cache->store(7);
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard lock(handle->fs->mutex);
        // Signalled with the mutex already taken, so the call below is sure to find it busy.
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // The holder lets go only after this call has returned. A version that waited for the mutex
    // would hang here instead of failing an expectation.
    EXPECT_EQ(pending_upload_count_cached(*handle), 7u);
    release.set_value();
    holder.join();
}

TEST(MountServices, TheUsageFiguresFollowTheLiveDiskWithoutWaitingForTheLock) {
    auto handle = start_background_session(testing::memory_disk(), SnapshotPolicy{});
    mark_purged(*handle);
    // Puts a file node with a size and no chunks straight into the tree, so the figures change
    // without any write. The caller must hold the mutex, as both uses do. A failed assertion
    // leaves only this lambda, not the test.
    const auto add_file = [&](std::string_view path, std::uint64_t size) {
        ASSERT_TRUE(
            handle->fs->state.disk.fat.fat_update_node(path, state::FileNode{.chunks = {}, .size = size}));
    };
    {
        std::lock_guard lock(handle->fs->mutex);
        ASSERT_TRUE(handle->fs->state.disk.fat.fat_create_at_path("/docs"));
        add_file("/docs/a", 5);
    }
    engine::DiskUsageSummary usage = usage_summary_cached(*handle);
    EXPECT_EQ(std::tuple(usage.files, usage.folders, usage.logical_bytes), std::tuple(1u, 1u, 5u))
        << "nothing saved yet";

    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard lock(handle->fs->mutex);
        // The second file enters the tree while the mutex stays held, so the live tree already has
        // two files when the figures are asked for and the answer of 1 can only be the earlier
        // one.
        add_file("/b", 7);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    usage = usage_summary_cached(*handle);
    EXPECT_EQ(usage.files, 1u) << "the figures read last while the lock is busy";
    release.set_value();
    holder.join();
    // With the mutex free again the figures are read anew: two files, 5 + 7 = 12 bytes.
    usage = usage_summary_cached(*handle);
    EXPECT_EQ(std::tuple(usage.files, usage.logical_bytes), std::tuple(2u, 12u));
}

TEST(MountServices, WindowsPathsOfTheDrive) {
    auto handle = start_background_session(testing::memory_disk(), SnapshotPolicy{});
    mark_purged(*handle);
    struct Case {
        std::string mount_point;
        std::string path;
        std::optional<std::string> disk_path;
    };
    // The drive letter matches in either case, while the case of the rest is kept. What follows
    // the mount point has its backslashes turned into slashes and gains a leading one if it has
    // none, so "X:abc" gives "/abc"; a doubled separator stays doubled. Another drive, or a path
    // shorter than the mount point such as "X", gives no path at all.
    const std::vector<Case> cases = {
        {"X:", "X:\\Docs\\a.txt", "/Docs/a.txt"},
        {"X:", "x:\\Docs\\a.txt", "/Docs/a.txt"},
        {"X:", "X:", "/"},
        {"X:", "Y:\\a", std::nullopt},
        {"X:\\", "X:\\a", "/a"},
        {"X:", "X:abc", "/abc"},
        {"X:", "X:\\\\a", "//a"},
        {"X:", "X", std::nullopt},
    };
    for (const Case& c : cases) {
        // A background session has an empty mount point, so each case sets its own on the same
        // handle.
        handle->mount_point = c.mount_point;
        EXPECT_EQ(windows_path_to_disk_path(*handle, c.path), c.disk_path) << c.path;
    }
    handle->mount_point = "Z:";
    EXPECT_EQ(versions_folder_path(*handle, "00ff", "r.docx"),
              "Z:\\.velmora-versioni\\00ff\\r.docx");
}

TEST(MountServices, ExportKeyIsTheDiskIdInHex) {
    state::OpenDisk disk = testing::memory_disk();
    // Bytes 0 to 15 show both the order and the padding: each byte takes two lower-case digits, so
    // 10 becomes "0a" and the key has 32 characters.
    for (std::uint8_t i = 0; i < 16; ++i) disk.disk_id.bytes[i] = i;
    auto handle = start_background_session(std::move(disk), SnapshotPolicy{});
    mark_purged(*handle);
    EXPECT_EQ(export_key_locked(*handle->fs), "000102030405060708090a0b0c0d0e0f");
}

TEST(MountServices, AManualSnapshotIsTakenEvenOfAnUnchangedTree) {
    auto handle = start_background_session(testing::memory_disk(), SnapshotPolicy{});
    mark_purged(*handle);
    const MountAccess access = mount_handle_clone(*handle);
    const std::uint64_t id = testing::create_writable(*handle->fs, "/a.txt");
    testing::write_at(*handle->fs, id, 0, "a");
    {
        std::lock_guard lock(handle->fs->mutex);
        fs::mark_handle_cleaned_up(handle->fs->state, id);
    }
    // The handle is cleaned up and no writer is left, yet the snapshot is refused: a change less
    // than 2 s old still counts as a copy in progress.
    const auto refused = snapshot_create_locked(access, "prima");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "una copia è ancora in corso su questo disco");

    // Waits just past the 2 s for which a change counts as recent; a shorter sleep would meet the
    // same refusal.
    std::this_thread::sleep_for(2100ms);
    const auto first = snapshot_create_locked(access, "prima");
    const auto second = snapshot_create_locked(access, "seconda");
    ASSERT_TRUE(first && second);
    // Nothing changed between the two calls, and still the second records a snapshot of its own
    // under the next number.
    EXPECT_EQ(*second, *first + 1);
    EXPECT_EQ(snapshot_records_locked(access).size(), 2u);
}

}  // namespace
}  // namespace velmora::mount::mount_handle_test
