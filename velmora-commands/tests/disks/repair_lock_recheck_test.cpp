// A disk mounted while a repair or conversion command waited for the disk's lock: the command
// looks at the mounted-disks table again once it holds the lock.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/convert_disk_format.hpp>
#include <velmora/commands/disks/remove_orphans.hpp>
#include <velmora/commands/disks/unblock_disk.hpp>

#include "repair_space.hpp"

namespace velmora::commands::repair_lock_recheck_test {
namespace {

using namespace std::chrono_literals;

// Runs a command up to the point where it waits for the disk's lock, mounts the disk behind its
// back and then lets it go on. A check of the mounted-disks table made only before the wait would
// miss that mount.
class RepairLockRecheckTest : public testing::RepairSpaceTest {
  protected:
    // Runs the task until it waits for the disk's lock, held here meanwhile; then the disk is
    // held in the mounted-disks table, its live state changed by `change`, the lock released and
    // the task run to its answer.
    template <class T>
    T past_a_mount(Task<T> task, const std::function<void(state::OpenDisk&)>& change = {}) {
        // The test takes the lock first, so the command cannot get past its own attempt to take
        // it.
        const auto lock = app::open_named_disk(*state, "local", "Disco");
        std::optional<app::AsyncMutex::Guard> held = lock->try_lock();
        EXPECT_TRUE(held);
        boost::asio::io_context io;
        std::future<T> answer = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
        // poll runs only what is ready and never blocks; once a pass runs nothing, the task is
        // suspended on something outside this io_context, here the held lock.
        while (io.poll() > 0) {
        }
        // An answer that is already ready would mean the command finished without asking for the
        // lock, and the test would prove nothing about the second look.
        EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "the lock was not awaited";
        // The mount enters the table before the lock is released, so the command finds it there as
        // soon as it resumes.
        mounted = hold_without_drive("Disco");
        if (change && mounted) {
            // The guard ends with this block, before the task runs again on this same thread and
            // may need the same mutex.
            const std::lock_guard live(mounted->fs->mutex);
            change(mounted->fs->state.disk);
        }
        held.reset();
        // An io_context that has run out of work is stopped, and run_for would return at once
        // without this restart.
        io.restart();
        io.run_for(20s);
        if (answer.wait_for(0s) != std::future_status::ready) {
            ADD_FAILURE() << "the command did not answer within 20 s";
            return T{};
        }
        return answer.get();
    }

    state::OpenDisk disk = disk_with("Disco", {{"/a", testing::noise(1)}});
    std::shared_ptr<mount::MountHandle> mounted;
    boost::asio::thread_pool pool{1};
};

TEST_F(RepairLockRecheckTest, TheRepairsAreRefused) {
    const auto unblocked = past_a_mount(unblock_disk(*state, "local", "Disco"));
    EXPECT_EQ(unblocked, std::unexpected(app::i18n_error("err.chiudi_prima.pulizia", {},
                                                         "Chiudi il disco prima di verificarlo.")));
    // The next pass must start with the disk out of the table, because its mount has to come
    // during the wait and not before it.
    unmount_all();
    // The key has the form of one of this disk's objects, but no file was written under it, so it
    // stands for an orphan.
    const std::string orphan =
        "disks/" + state::disk_id_text(disk.disk_id) + "/obj/" + std::string(32, 'e');
    ASSERT_TRUE(
        storage::testing::run_task(backends.at("a").memory->put(orphan, testing::noise(2, 10))));
    const auto scrubbed = past_a_mount(remove_orphans(*state, "local", "Disco", {orphan}));
    EXPECT_EQ(scrubbed, std::unexpected(app::i18n_error(
                            "err.chiudi_prima.pulizia", {},
                            "Chiudi il disco prima di ripulire lo spazio residuo.")));
    // The object is still there, so the refusal came before any deletion.
    EXPECT_TRUE(backends.at("a").holds(orphan));
    EXPECT_FALSE(app::has_operation(*state, "local", "Disco"));
}

TEST_F(RepairLockRecheckTest, TheConversionTakesTheMountedDisksLiveState) {
    // The closed copy is stored at version 2 before the puts are counted, so this write is not
    // taken for one of the conversion's.
    disk.format_version = 2;
    store(disk);
    const auto puts = records->calls(storage::BlobStoreOperation::Put);
    // The live state is set to version 2 as well, so the 3 read at the end can only come from the
    // conversion.
    const auto converted =
        past_a_mount(convert_disk_format(*state, pool.get_executor(), "local", "Disco"),
                     [](state::OpenDisk& live) { live.format_version = 2; });
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(records->calls(storage::BlobStoreOperation::Put), puts) << "the closed disk is left";
    ASSERT_TRUE(mounted);
    {
        const std::lock_guard live(mounted->fs->mutex);
        EXPECT_EQ(mounted->fs->state.disk.format_version, 3);
    }
    EXPECT_FALSE(app::has_operation(*state, "local", "Disco"));
}

}  // namespace
}  // namespace velmora::commands::repair_lock_recheck_test
