/*
 * Checks the bridge by which blocking code runs a coroutine on the mount's runtime and waits for
 * its result. The coroutines below return a move-only value after a timer, report which thread
 * they run on, or throw, so that results, threads and errors are each seen from the caller's side.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <velmora/mount/mount_runtime.hpp>

namespace velmora::mount::mount_runtime_test {
namespace {

Task<std::unique_ptr<int>> wait_then_answer(int value) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(5));
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return std::make_unique<int>(value);
}

Task<bool> on_the_mount_runtime() {
    co_return mount_runtime().get_executor().running_in_this_thread();
}

Task<void> fail() {
    // The co_return after the throw is never reached, but it makes this a coroutine. Without it
    // the exception would leave the plain call, before the bridge had any part in it.
    throw std::runtime_error("boom");
    co_return;
}

TEST(MountRuntime, BridgeReturnsTheOperationsResult) {
    EXPECT_EQ(*run_on_mount_runtime(wait_then_answer(42)), 42);
    EXPECT_TRUE(run_on_mount_runtime(on_the_mount_runtime()));
}

TEST(MountRuntime, BridgeServesAThreadOfAnotherRuntime) {
    boost::asio::io_context application;
    int answer = 0;
    // The handler blocks the only thread running this io_context until the answer comes, so the
    // timer has to be served by the other runtime.
    boost::asio::post(application, [&] { answer = *run_on_mount_runtime(wait_then_answer(7)); });
    application.run();
    EXPECT_EQ(answer, 7);
}

TEST(MountRuntime, ManyCallersAtOnce) {
    std::vector<std::thread> callers;
    std::atomic<int> sum{0};
    for (int i = 1; i <= 8; ++i) {
        callers.emplace_back([&, i] { sum += *run_on_mount_runtime(wait_then_answer(i)); });
    }
    for (auto& caller : callers) caller.join();
    // 1 + 2 + ... + 8 = 36: no caller lost its answer or got another's in its place of a missing
    // one.
    EXPECT_EQ(sum.load(), 36);
}

TEST(MountRuntime, AnEscapingExceptionReachesTheCaller) {
    EXPECT_THROW(run_on_mount_runtime(fail()), std::runtime_error);
}

}  // namespace
}  // namespace velmora::mount::mount_runtime_test
