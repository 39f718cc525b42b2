#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <velmora/desktop/own_threads.hpp>

namespace velmora::desktop::own_threads_test {
namespace {

using namespace std::chrono_literals;

// Jobs that each wait until all of them run: a fixed number of threads would keep the last
// ones waiting behind the first.
TEST(OwnThreads, JobsHandedOverTogetherAllRunAtOnce) {
    constexpr int kJobs = 12;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    std::atomic<int> met{0};
    OwnThreads threads;
    for (int i = 0; i < kJobs; ++i) {
        boost::asio::post(threads.get_executor(), [&] {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            if (changed.wait_for(lock, 20s, [&] { return started == kJobs; })) ++met;
        });
    }
    threads.join();
    EXPECT_EQ(met.load(), kJobs);
}

TEST(OwnThreads, AJobHandedOverAfterJoinIsDroppedUnrun) {
    OwnThreads threads;
    threads.join();
    auto held = std::make_shared<int>(0);
    bool ran = false;
    boost::asio::post(threads.get_executor(), [&ran, held] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1) << "what the job held is released";
}

}  // namespace
}  // namespace velmora::desktop::own_threads_test
