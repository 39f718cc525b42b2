/*
 * Checks that a coroutine awaiting an OperationControl returns at once while the operation runs or
 * is stopped, and otherwise sleeps through a pause until resume or stop ends it. Each test starts
 * its waiters with spawn_waiter, drives them on an io_context of its own, and reads the state each
 * one stored in an optional that stays empty while the waiter is suspended.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <thread>
#include <vector>
#include <velmora/state/operation_control.hpp>

namespace velmora::state::operation_control_test {
namespace {

namespace asio = boost::asio;

// The coroutine runs after this call has returned and holds references, so control and ended must
// stay alive until the waiter finishes.
void spawn_waiter(asio::io_context& io, OperationControl& control,
                  std::optional<OperationState>& ended) {
    asio::co_spawn(
        io, [&]() -> Task<void> { ended = co_await control.wait_while_paused(); }, asio::detached);
}

TEST(OperationControlTest, RunningOrStoppedOperationDoesNotWait) {
    for (const bool stopped : {false, true}) {
        asio::io_context io;
        OperationControl control;
        if (stopped) control.stop();
        std::optional<OperationState> ended;
        spawn_waiter(io, control, ended);
        io.run();
        EXPECT_EQ(ended, stopped ? OperationState::Stop : OperationState::Run);
    }
}

TEST(OperationControlTest, PausedWaitersEndWithTheStateThatWokeThem) {
    for (const OperationState wake : {OperationState::Run, OperationState::Stop}) {
        asio::io_context io;
        OperationControl control;
        control.pause();
        std::vector<std::optional<OperationState>> ended(3);
        for (auto& one : ended) spawn_waiter(io, control, one);
        io.poll();  // every waiter is now registered and suspended
        for (const auto& one : ended) EXPECT_FALSE(one.has_value());

        control.pause();  // pausing again keeps them waiting
        io.poll();
        for (const auto& one : ended) EXPECT_FALSE(one.has_value());

        wake == OperationState::Run ? control.resume() : control.stop();
        io.run();
        for (const auto& one : ended) EXPECT_EQ(one, wake);
    }
}

TEST(OperationControlTest, StopFromAnotherThreadIsNeverMissed) {
    // The rounds vary where stop() lands: before the waiter starts, while it registers, or once it
    // is suspended. A lost wake would leave ended empty or the join blocked.
    for (int round = 0; round < 200; ++round) {
        asio::io_context io;
        OperationControl control;
        control.pause();
        std::optional<OperationState> ended;
        spawn_waiter(io, control, ended);
        std::thread runner([&] { io.run(); });
        control.stop();
        runner.join();
        EXPECT_EQ(ended, OperationState::Stop);
    }
}

}  // namespace
}  // namespace velmora::state::operation_control_test
