#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <velmora/types/task_set.hpp>

namespace velmora::task_set_test {
namespace {

// Arrives, then waits (blocking its thread, never suspending) up to 10 s for `count` arrivals;
// answers whether they all came.
Task<bool> meet(std::atomic<int>& arrived, int count) {
    ++arrived;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived.load() < count && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    co_return arrived.load() >= count;
}

// Tasks that compute without waiting must still run side by side: started inline on the
// owner's thread, the first would hold the owner until it ends, and the second would never
// start while the first waits for it.
TEST(TaskSetTest, TasksThatNeverWaitRunSideBySide) {
    boost::asio::thread_pool pool(3);
    std::atomic<int> arrived{0};
    std::promise<std::vector<bool>> met;
    boost::asio::co_spawn(
        pool,
        [&]() -> Task<void> {
            TaskSet<bool> tasks(co_await boost::asio::this_coro::executor, 2);
            tasks.start(0, meet(arrived, 2));
            tasks.start(1, meet(arrived, 2));
            std::vector<bool> results;
            while (tasks.pending() > 0) results.push_back((co_await tasks.next_finished()).value);
            met.set_value(results);
        },
        [](std::exception_ptr) {});
    EXPECT_EQ(met.get_future().get(), (std::vector<bool>{true, true}));
    pool.join();
}

}  // namespace
}  // namespace velmora::task_set_test
