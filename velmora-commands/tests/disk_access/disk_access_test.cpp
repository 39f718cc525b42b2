/*
 * Checks that a command gets a disk together with its lock and its entry in the list of
 * operations, and that all of it goes when the access is dropped. Two coroutines on a pool measure
 * whether commands overlap; the other tests look at the lock, the list and the mounts table
 * directly. Space texts other than "cloud" lead to the local space, so several spellings must meet
 * on one lock.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::disk_access_test {
namespace {

using namespace std::chrono_literals;

// What one command asks for; `tag` is the text listed as the operation's "tipo" while it runs.
struct Holder {
    std::string space;
    std::string name;
    std::string tag;
};

// A signed-in local space on a real local back end.
class DiskAccessTest : public ::testing::Test {
  protected:
    // The space goes into the session because `disk_for_command` is given only a text and takes
    // the space from the state.
    DiskAccessTest() {
        auto stores = storage::open_local_backend(folder.path() / "spazio");
        EXPECT_TRUE(stores) << stores.error();
        state->session.session.local_space = app::open_space(
            std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()), stores->store,
            stores->backend);
    }

    // Runs two commands that each hold their disk for 100 ms; whether they overlapped, and
    // the operations each saw listed while it held its disk.
    bool ran_at_once(const Holder& first, const Holder& second) {
        // Two threads, so that commands on different disks can really run side by side.
        boost::asio::thread_pool pool(2);
        std::mutex mutex;
        int inside = 0;
        bool overlapped = false;
        // The captures are reached through the lambda object, which must outlive both coroutines;
        // waiting for both futures before returning guarantees that.
        const auto command = [&](Holder holder) -> Task<void> {
            auto access = co_await disk_for_command(*state, holder.space, holder.name, holder.tag);
            EXPECT_TRUE(access) << access.error();
            EXPECT_EQ(access->space, state->session.session.local_space);
            {
                // The guard ends before the wait. Kept across it, it would block the other command
                // and hide an overlap, and the coroutine might resume on a thread that does not
                // own the mutex. The first command brings `inside` to 1; a second one arriving
                // within the 100 ms brings it to 2.
                const std::lock_guard hold(mutex);
                overlapped = overlapped || ++inside > 1;
            }
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 100ms);
            co_await timer.async_wait(boost::asio::use_awaitable);
            // The count drops while `access` is still held, since locals are destroyed after the
            // body ends. A command waiting for the same disk therefore never finds the earlier one
            // still counted.
            const std::lock_guard hold(mutex);
            --inside;
        };
        auto a = boost::asio::co_spawn(pool, command(first), boost::asio::use_future);
        auto b = boost::asio::co_spawn(pool, command(second), boost::asio::use_future);
        // Waits for the command to end and rethrows an exception that left the coroutine.
        a.get();
        b.get();
        return overlapped;
    }

    storage::testing::TempFolder folder;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
};

TEST_F(DiskAccessTest, CommandsOnOneDiskRunInTurnAndOnTwoDisksAtOnce) {
    // The second and third lines pair other spellings of the local space, empty and "x", which
    // must take turns as well. Only a different disk name lets both run at once.
    EXPECT_FALSE(ran_at_once({"local", "Disco", "verifica"}, {"local", "Disco", "rinomina"}));
    EXPECT_FALSE(ran_at_once({"local", "Disco", "verifica"}, {"", "Disco", "rinomina"}));
    EXPECT_FALSE(ran_at_once({"x", "Disco", "verifica"}, {"", "Disco", "rinomina"}));
    EXPECT_TRUE(ran_at_once({"local", "Disco", "verifica"}, {"local", "Altro", "rinomina"}));
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
}

TEST_F(DiskAccessTest, TheAnswerHoldsTheLockAndTheOperationUntilDropped) {
    auto access =
        storage::testing::run_task(disk_for_command(*state, "local", "Disco", "verifica"));
    ASSERT_TRUE(access) << access.error();
    // Opened under another spelling of the local space, it is still the lock that `access` holds,
    // so `try_lock` fails.
    const auto lock = app::open_named_disk(*state, "x", "Disco");
    EXPECT_FALSE(lock->try_lock());
    const auto listed = app::list_operations(*state);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["tipo"], "verifica");
    EXPECT_EQ(listed[0]["space"], "local");

    // Assigning an error destroys the access held inside, which frees the lock and removes the
    // operation.
    access = std::unexpected("fine");
    EXPECT_TRUE(lock->try_lock());
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
}

TEST_F(DiskAccessTest, ARefusedSpaceTakesNoLockAndRegistersNothing) {
    const auto cloud =
        storage::testing::run_task(disk_for_command(*state, "cloud", "Disco", "verifica"));
    EXPECT_EQ(cloud, std::unexpected("Non connesso a un account Velmora."));
    // Without a local space the refusal carries its own message, different from that of the
    // missing cloud account.
    state->session.session.local_space.reset();
    const auto local =
        storage::testing::run_task(disk_for_command(*state, "local", "Disco", "verifica"));
    EXPECT_EQ(local, std::unexpected("Non autenticato."));
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
    // Both locks can be taken at once, so neither refusal left one held, and the two spaces do not
    // share a lock for the same name.
    EXPECT_TRUE(app::open_named_disk(*state, "local", "Disco")->try_lock());
    EXPECT_TRUE(app::open_named_disk(*state, "cloud", "Disco")->try_lock());
}

TEST_F(DiskAccessTest, OnlyADiskInTheMountsTableHasAMountedHandle) {
    EXPECT_EQ(mounted_disk_handle(*state, "local", "Disco").error(),
              "Monta il disco per vedere le versioni dei file.");
    auto handle = std::make_shared<mount::MountHandle>();
    handle->mount_point = "X:";
    state->mounts.with([&](auto& mounts) { mounts[app::disk_key("local", "Disco")] = handle; });
    // The empty space text finds the entry stored under "local"; the same name under "cloud" finds
    // nothing.
    const auto access = mounted_disk_handle(*state, "", "Disco");
    ASSERT_TRUE(access);
    EXPECT_EQ(access->mount_point, "X:");
    EXPECT_FALSE(mounted_disk_handle(*state, "cloud", "Disco"));
    state->mounts.with([&](auto& mounts) { mounts.clear(); });
}

}  // namespace
}  // namespace velmora::commands::disk_access_test
