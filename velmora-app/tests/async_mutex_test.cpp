/*
 * Runs coroutines on Asio executors to check the turn-taking of AsyncMutex and the waking of
 * WakeSignal. The mutex test works on one thread and compares a record of entries and exits. The
 * signal test uses a pool of two threads and reads from futures whether a wait has ended.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <vector>
#include <velmora/app/async_mutex.hpp>
#include <velmora/app/wake_signal.hpp>

namespace velmora::app::async_mutex_test {
namespace {

using namespace std::chrono_literals;

// Suspends the coroutine on a timer instead of blocking the thread, so other tasks of the same
// executor can run in the meantime.
Task<void> pause_for(std::chrono::milliseconds wait) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST(AsyncMutexTest, HoldersFollowEachOtherInTheOrderTheyAsked) {
    // One thread starts the holders in the order they are spawned, so they ask in that order
    // whatever the machine's load.
    boost::asio::io_context io;
    AsyncMutex mutex;
    std::vector<std::string> record;
    for (int holder = 0; holder < 3; ++holder) {
        boost::asio::co_spawn(
            io,
            [&, holder]() -> Task<void> {
                // The guard lives to the end of the coroutine, so the "out" line is recorded while
                // the mutex is still held.
                auto guard = co_await mutex.lock();
                record.push_back("in " + std::to_string(holder));
                // While holder 0 is suspended here the others get to run; a mutex that let them in
                // would put "in 1" before "out 0".
                co_await pause_for(20ms);
                record.push_back("out " + std::to_string(holder));
            },
            boost::asio::detached);
    }
    io.run();
    EXPECT_EQ(record,
              (std::vector<std::string>{"in 0", "out 0", "in 1", "out 1", "in 2", "out 2"}));
}

TEST(WakeSignalTest, ANotifyWakesEveryoneWaitingAndIsNotKeptForLater) {
    boost::asio::thread_pool pool(2);
    WakeSignal signal;
    std::vector<std::future<void>> waiting;
    for (int i = 0; i < 2; ++i) {
        waiting.push_back(boost::asio::co_spawn(pool, signal.wait(), boost::asio::use_future));
    }
    // A notify is not kept, so both tasks need time to begin waiting before it is sent.
    std::this_thread::sleep_for(50ms);
    signal.notify();
    // The time limit turns a lost wake-up into a failed check instead of a test that hangs.
    for (auto& each : waiting) EXPECT_EQ(each.wait_for(5s), std::future_status::ready);

    auto later = boost::asio::co_spawn(pool, signal.wait(), boost::asio::use_future);
    EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout);
    signal.notify();
    EXPECT_EQ(later.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace velmora::app::async_mutex_test
