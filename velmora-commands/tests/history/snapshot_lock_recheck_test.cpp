// A disk mounted while a snapshot command waited for the disk's lock: the command looks at the
// mounted-disks table again once it holds the lock. The looks at the snapshots never wait for
// that lock.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/history/snapshot_create.hpp>
#include <velmora/commands/history/snapshot_delete.hpp>
#include <velmora/commands/history/snapshot_queries.hpp>
#include <velmora/commands/history/snapshot_restore.hpp>
#include <velmora/mount/mount_services.hpp>

#include "snapshot_space.hpp"
#include "state_writes.hpp"

namespace velmora::commands::snapshot_lock_recheck_test {
namespace {

using namespace std::chrono_literals;

// Stops a snapshot command at the disk's lock, mounts the disk in that gap and checks that the
// command acts on the mounted disk and not on its first look. The constructor leaves a closed disk
// with one file and snapshot 1, "chiuso". The tests call the command coroutines directly and run
// them on an io_context of their own, because only then can they hold one back: past_a_mount
// releases the lock midway, while while_locked keeps it to the end. A disk mounted by one
// past_a_mount must be released before the next.
class SnapshotLockRecheckTest : public testing::SnapshotSpaceTest {
  protected:
    SnapshotLockRecheckTest() {
        create_disk("Disco");
        write_files("Disco", {{"/a.txt", "alfa"}});
        (void)page.call("snapshot_create",
                        {{"name", "Disco"}, {"space", "local"}, {"label", "chiuso"}});
    }

    // Runs the task until it waits for the disk's lock, which is held here meanwhile; then the
    // disk is mounted, its live state changed by `change`, the lock released and the task run
    // to its answer.
    template <class T>
    T past_a_mount(Task<T> task, const std::function<void(mount::SharedFs&)>& change = {}) {
        const auto lock = app::open_named_disk(*state, "local", "Disco");
        // The lock has to be taken before the task starts, or the command would run through
        // without waiting.
        std::optional<app::AsyncMutex::Guard> held = lock->try_lock();
        EXPECT_TRUE(held);
        boost::asio::io_context io;
        std::future<T> answer = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
        // poll() runs whatever is ready and returns 0 once nothing is, which is the point where
        // the task can only be waiting for the lock.
        while (io.poll() > 0) {
        }
        EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "the lock was not awaited";
        mounted = &hold_mounted("Disco");
        if (change) change(*mounted->fs);
        // The mount is already in the table when the lock is freed, so the command finds it on its
        // second look.
        held.reset();
        // poll() stops the context if it runs out of work, and a stopped context runs nothing
        // until it is restarted.
        io.restart();
        io.run_for(20s);
        if (answer.wait_for(0s) != std::future_status::ready) {
            ADD_FAILURE() << "the command did not answer within 20 s";
            // get() would block on a command that never answers, so the failure is recorded and a
            // default value returned.
            return T{};
        }
        return answer.get();
    }

    // Runs the task to its answer while the disk's lock is held here.
    template <class T>
    T while_locked(Task<T> task) {
        const auto lock = app::open_named_disk(*state, "local", "Disco");
        const std::optional<app::AsyncMutex::Guard> held = lock->try_lock();
        EXPECT_TRUE(held);
        boost::asio::io_context io;
        std::future<T> answer = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
        // The guard lives until the function returns, so a task that waited for the lock could not
        // finish and would use up the 20 seconds.
        io.run_for(20s);
        if (answer.wait_for(0s) != std::future_status::ready) {
            ADD_FAILURE() << "the look waited for the disk's lock";
            return T{};
        }
        return answer.get();
    }

    boost::asio::thread_pool pool{1};
    // Set by past_a_mount and owned by the mounted-disks table, so it must not be used after
    // release_mounted.
    mount::MountHandle* mounted = nullptr;
};

TEST_F(SnapshotLockRecheckTest, ACreationTakesTheMountedDisksLiveState) {
    const auto taken =
        past_a_mount(snapshot_create(*state, pool.get_executor(), "local", "Disco", "durante"));
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->seq, 2u);
    ASSERT_NE(mounted, nullptr);
    // A command that kept to its first look would have written to the closed disk and left only
    // "chiuso" here.
    const auto live = mount::snapshot_records_locked(mount::mount_handle_clone(*mounted));
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live.front().label, "durante");
}

TEST_F(SnapshotLockRecheckTest, TheLooksAnswerWhileTheDisksLockIsHeld) {
    const auto stored = while_locked(snapshot_list(*state, "local", "Disco"));
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front().label, "chiuso");
    const auto same = while_locked(snapshot_would_duplicate(*state, "local", "Disco"));
    ASSERT_TRUE(same) << same.error();
    // The files are still those of snapshot 1, so the closed disk answers 1; once b.txt is written
    // to the live state the answer becomes empty.
    EXPECT_EQ(*same, std::optional<std::uint64_t>(1));

    // Mounted, the disk is read from its live state.
    mount::SharedFs& live = *hold_mounted("Disco").fs;
    {
        std::lock_guard lock(live.mutex);
        // The label is changed in the live state alone, so a list that shows "dal vivo" cannot
        // come from the stored record. The mutex is held because the mounted session shares this
        // state.
        live.state.disk.snapshots.front().label = "dal vivo";
    }
    mount::testing::write_file(live, "/b.txt", "beta");
    const auto listed = while_locked(snapshot_list(*state, "local", "Disco"));
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().label, "dal vivo");
    const auto duplicate = while_locked(snapshot_would_duplicate(*state, "local", "Disco"));
    ASSERT_TRUE(duplicate) << duplicate.error();
    EXPECT_EQ(*duplicate, std::nullopt);
}

TEST_F(SnapshotLockRecheckTest, DeletingAndRestoringAreRefused) {
    const std::string refusal =
        app::i18n_error("err.smonta_prima.cestino", {}, "Smonta il disco per gestire il cestino.");
    const auto deleted = past_a_mount(snapshot_delete(*state, "local", "Disco", 1));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), refusal);
    // The disk must be closed again, or the restore would start with it already mounted and the
    // mount would not fall within the wait.
    release_mounted("Disco");
    const auto restored = past_a_mount(snapshot_restore(*state, "local", "Disco", 1));
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), refusal);
    release_mounted("Disco");
    // A restore begins with its safety snapshot, so the missing label shows that the refusal came
    // before any of its work.
    EXPECT_EQ(page.call("snapshot_list", {{"name", "Disco"}, {"space", "local"}})
                  .text.find("Prima di un ripristino"),
              std::string::npos);
}

}  // namespace
}  // namespace velmora::commands::snapshot_lock_recheck_test
