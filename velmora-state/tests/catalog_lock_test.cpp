/*
 * Has six coroutines compete for one CatalogLock on a pool of four threads, twenty turns each.
 * Atomic counters record the current holders, the highest number seen at once and the finished
 * turns, and are checked after the pool has drained.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <velmora/state/catalog_lock.hpp>

namespace velmora::state::catalog_lock_test {
namespace {

// Holders that suspend while holding, on several threads: never two at once, and every task
// gets its turn.
TEST(CatalogLock, OneHolderAtATimeAcrossThreads) {
    CatalogLock lock;
    std::atomic<int> holders{0};
    std::atomic<int> most_holders{0};
    std::atomic<int> turns{0};
    constexpr int kTasks = 6;
    constexpr int kTurnsEach = 20;
    boost::asio::thread_pool pool(4);
    for (int task = 0; task < kTasks; ++task) {
        boost::asio::co_spawn(
            pool,
            [&]() -> Task<void> {
                for (int turn = 0; turn < kTurnsEach; ++turn) {
                    // The guard lives until the end of the loop body, so it is held across the
                    // wait below.
                    CatalogLock::Guard guard = co_await lock.acquire();
                    const int now = ++holders;
                    int most = most_holders.load();
                    // A failed exchange reloads most, so the loop ends once the recorded maximum
                    // is at least now.
                    while (now > most && !most_holders.compare_exchange_weak(most, now)) {
                    }
                    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor,
                                                    std::chrono::microseconds(200));
                    co_await pause.async_wait(boost::asio::use_awaitable);
                    // The count must drop while the guard is still held, or the next holder could
                    // be counted as a second one.
                    --holders;
                    ++turns;
                }
            },
            boost::asio::detached);
    }
    // Joining waits for the coroutines, which use these local variables by reference.
    pool.join();

    EXPECT_EQ(most_holders.load(), 1);
    EXPECT_EQ(turns.load(), kTasks * kTurnsEach);
}

}  // namespace
}  // namespace velmora::state::catalog_lock_test
