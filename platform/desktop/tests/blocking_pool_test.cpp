#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <velmora/desktop/testing/running_app.hpp>

namespace velmora::desktop::blocking_pool_test {
namespace {

using namespace std::chrono_literals;

// A task of the runtime that awaits a job still queued on the blocking pool when the run ends:
// the dropped job takes the task down with it while the runtime is still there to take it.
TEST(BlockingPoolTest, ATaskAwaitingAQueuedJobWhenTheRunEndsIsDroppedCleanly) {
    RunOptions options;
    options.blocking_threads = 1;
    std::promise<void> busy;
    std::promise<void> queued;
    testing::RunningApp run(
        Builder(),
        [&busy, &queued](App& app) {
            boost::asio::post(app.blocking_pool(), [&busy] {
                busy.set_value();
                std::this_thread::sleep_for(300ms);
            });
            boost::asio::co_spawn(
                app.runtime(),
                [&queued, pool = app.blocking_pool()]() -> boost::asio::awaitable<void> {
                    auto job = boost::asio::post(pool, boost::asio::use_awaitable);
                    queued.set_value();
                    co_await std::move(job);
                },
                boost::asio::detached);
        },
        options);
    busy.get_future().wait();
    queued.get_future().wait();
    std::this_thread::sleep_for(50ms);  // the task hands its job to the pool right after
    run.stop();
    EXPECT_TRUE(run.result());
}

}  // namespace
}  // namespace velmora::desktop::blocking_pool_test
