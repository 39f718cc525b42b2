#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "virtual_time.hpp"

namespace velmora::app::shell_clock_test {
namespace {

using namespace std::chrono_literals;

// A five-second sleep ends only once virtual time passes it, however long real time runs.
TEST(VirtualClockTest, ASleepEndsWhenTheClockIsAdvancedPastIt) {
    testing::VirtualClock clock;
    boost::asio::thread_pool runtime(1);
    auto slept = boost::asio::co_spawn(runtime, clock.sleep(5s), boost::asio::use_future);
    while (clock.sleepers() == 0) std::this_thread::yield();
    clock.advance(4s);
    EXPECT_EQ(slept.wait_for(50ms), std::future_status::timeout);
    clock.advance(1s);
    EXPECT_EQ(slept.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace velmora::app::shell_clock_test
