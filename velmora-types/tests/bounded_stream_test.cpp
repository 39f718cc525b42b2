#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <future>
#include <numeric>
#include <stdexcept>
#include <vector>
#include <velmora/types/bounded_stream.hpp>

namespace velmora::bounded_stream_test {
namespace {

using namespace std::chrono_literals;

// Counts units running at once and units cancelled before their end.
struct Probe {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> cancelled{0};
};

// A unit that sleeps, then answers `value`; cancelled while asleep it counts and rethrows.
Task<int> sleeper(Probe& probe, std::chrono::milliseconds delay, int value) {
    const int now = ++probe.running;
    int seen = probe.peak.load();
    while (now > seen && !probe.peak.compare_exchange_weak(seen, now)) {
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
    try {
        co_await timer.async_wait(boost::asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        --probe.running;
        ++probe.cancelled;
        throw;
    }
    --probe.running;
    co_return value;
}

// Units 0..count-1, each sleeping delay(i).
TaskSource<int> units(Probe& probe, int count, std::function<std::chrono::milliseconds(int)> delay,
                      int* asked = nullptr) {
    auto next = std::make_shared<int>(0);
    return [&probe, count, delay, next, asked]() -> std::optional<Task<int>> {
        if (asked != nullptr) ++*asked;
        if (*next == count) return std::nullopt;
        const int i = (*next)++;
        return sleeper(probe, delay(i), i);
    };
}

template <class Executor>
void run(Executor executor, Task<void> task) {
    std::promise<void> done;
    boost::asio::co_spawn(executor, std::move(task), [&](std::exception_ptr failure) {
        if (failure) {
            done.set_exception(failure);
        } else {
            done.set_value();
        }
    });
    if constexpr (std::is_same_v<Executor, boost::asio::io_context&>) executor.run();
    done.get_future().get();
}

TEST(BoundedStreamTest, InOrderDeliversInSourceOrderWithinTheLimit) {
    boost::asio::thread_pool pool(4);
    Probe probe;
    std::vector<int> seen;
    // Later units finish first, so order comes from the stream, not from the timers.
    run(pool.get_executor(),
        stream_in_order<int>(
            units(probe, 20, [](int i) { return std::chrono::milliseconds(20 - i); }), 5,
            [&](int value) {
                seen.push_back(value);
                return true;
            }));
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);
    EXPECT_LE(probe.peak.load(), 5);
    EXPECT_GE(probe.peak.load(), 2);
    pool.join();
}

TEST(BoundedStreamTest, AsCompletedDeliversInFinishingOrder) {
    boost::asio::io_context io;
    Probe probe;
    std::vector<int> seen;
    const auto delay = [](int i) { return std::chrono::milliseconds(i == 0 ? 60 : 5); };
    run<boost::asio::io_context&>(
        io, stream_as_completed<int>(units(probe, 3, delay), 3, [&](int value) {
            seen.push_back(value);
            return true;
        }));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), 0);
    EXPECT_EQ(probe.peak.load(), 3);
}

TEST(BoundedStreamTest, LimitHoldsOnManyThreads) {
    boost::asio::thread_pool pool(8);
    Probe probe;
    int delivered = 0;
    run(pool.get_executor(),
        stream_as_completed<int>(
            units(probe, 200, [](int i) { return std::chrono::milliseconds(i % 3); }), 16,
            [&](int) {
                ++delivered;
                return true;
            }));
    EXPECT_EQ(delivered, 200);
    EXPECT_LE(probe.peak.load(), 16);
    EXPECT_EQ(probe.running.load(), 0);
    pool.join();
}

TEST(BoundedStreamTest, SinkStopCancelsRunningUnitsAndAsksNoMore) {
    for (const bool in_order : {true, false}) {
        boost::asio::io_context io;
        Probe probe;
        int asked = 0;
        int delivered = 0;
        // Unit 0 answers at once, the others would sleep for a minute.
        auto source = units(
            probe, 10, [](int i) { return i == 0 ? 1ms : std::chrono::milliseconds(60000); },
            &asked);
        auto stop_at_first = [&](int) {
            ++delivered;
            return false;
        };
        auto stream = in_order ? stream_in_order<int>(source, 4, stop_at_first)
                               : stream_as_completed<int>(source, 4, stop_at_first);
        const auto began = std::chrono::steady_clock::now();
        run<boost::asio::io_context&>(io, std::move(stream));
        EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << in_order;
        EXPECT_EQ(delivered, 1) << in_order;
        EXPECT_EQ(asked, 4) << in_order;
        EXPECT_EQ(probe.cancelled.load(), 3) << in_order;
    }
}

TEST(BoundedStreamTest, EmptySourceEndsAtOnce) {
    boost::asio::io_context io;
    Probe probe;
    int delivered = 0;
    run<boost::asio::io_context&>(
        io, stream_in_order<int>(units(probe, 0, [](int) { return 0ms; }), 16, [&](int) {
            ++delivered;
            return true;
        }));
    EXPECT_EQ(delivered, 0);
}

Task<int> failing() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
    throw std::runtime_error("unit failed");
}

TEST(BoundedStreamTest, UnitExceptionReachesTheOwner) {
    boost::asio::io_context io;
    bool handed_out = false;
    TaskSource<int> source = [&]() -> std::optional<Task<int>> {
        if (handed_out) return std::nullopt;
        handed_out = true;
        return failing();
    };
    EXPECT_THROW(run<boost::asio::io_context&>(
                     io, stream_in_order<int>(source, 2, [](int) { return true; })),
                 std::runtime_error);
}

}  // namespace
}  // namespace velmora::bounded_stream_test
