/*
 * Checks that tasks on one disk take turns while tasks on different disks do not wait for each
 * other. Two coroutines each take the lock that open_named_disk returns and hold it for 100 ms,
 * and a shared count tells whether both were inside at once.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <mutex>
#include <velmora/app/disk_locks.hpp>

namespace velmora::app::disk_locks_test {
namespace {

using namespace std::chrono_literals;

// Runs two tasks that each hold the lock of their disk for 100 ms; whether they overlapped.
bool ran_at_once(AppState& state, std::pair<std::string, std::string> first,
                 std::pair<std::string, std::string> second) {
    // Two threads, so that nothing but the disk lock can keep the tasks apart.
    boost::asio::thread_pool pool(2);
    std::mutex mutex;
    int inside = 0;
    bool overlapped = false;
    const auto task = [&](std::pair<std::string, std::string> disk) -> Task<void> {
        auto lock = open_named_disk(state, disk.first, disk.second);
        auto guard = co_await lock->lock();
        {
            // Held just for the count and released before the co_await, as the coroutine may
            // resume on the other thread.
            const std::lock_guard hold(mutex);
            overlapped = overlapped || ++inside > 1;
        }
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 100ms);
        co_await timer.async_wait(boost::asio::use_awaitable);
        // The count drops while guard still holds the disk, so the next task on the same disk
        // finds it at zero.
        const std::lock_guard hold(mutex);
        --inside;
    };
    auto a = boost::asio::co_spawn(pool, task(first), boost::asio::use_future);
    auto b = boost::asio::co_spawn(pool, task(second), boost::asio::use_future);
    // Waits for the end of both tasks before overlapped is read, and rethrows what a task threw.
    a.get();
    b.get();
    return overlapped;
}

TEST(DiskLocksTest, TasksOnOneDiskExcludeEachOtherAndOnTwoDisksRunAtOnce) {
    auto state = new_app_state("config.json", Session{});
    EXPECT_FALSE(ran_at_once(*state, {"local", "Disco"}, {"local", "Disco"}));
    // An empty space name means the local space, so both names lead to one lock.
    EXPECT_FALSE(ran_at_once(*state, {"local", "Disco"}, {"", "Disco"}));
    EXPECT_TRUE(ran_at_once(*state, {"local", "Disco"}, {"local", "Altro"}));
    EXPECT_TRUE(ran_at_once(*state, {"local", "Disco"}, {"cloud", "Disco"}));
    EXPECT_EQ(open_named_disk(*state, "Local", "Disco"), open_named_disk(*state, "", "Disco"));
}

}  // namespace
}  // namespace velmora::app::disk_locks_test
