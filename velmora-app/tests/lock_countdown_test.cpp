#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <velmora/app/lock_countdown.hpp>

#include "virtual_time.hpp"
#include "writing_disk.hpp"

namespace velmora::app::lock_countdown_test {
namespace {

using namespace std::chrono_literals;

class LockCountdownTest : public ::testing::Test {
  protected:
    LockCountdownTest() { state->shell_clock = clock; }
    ~LockCountdownTest() override {
        state->lock_warning_active = false;
        ticks(1);
        join_countdowns();
    }

    void start() {
        start_lock_countdown(state,
                             {.emit =
                                  [this](std::string_view event, const nlohmann::json&) {
                                      const std::lock_guard lock(mutex);
                                      log.emplace_back(event);
                                  },
                              .runtime = runtime.get_executor(),
                              .blocking_pool = runtime.get_executor()},
                             [this] {
                                 const std::lock_guard lock(mutex);
                                 log.emplace_back("lock");
                             });
    }

    // Waits for the countdowns to end, moving virtual time on meanwhile: a countdown that a
    // loaded build brought to its next sleep only after ticks() gave up on it would otherwise
    // sleep for ever. Time moved past a countdown's end changes nothing it emits.
    void join_countdowns() {
        std::atomic<bool> joined{false};
        std::thread joiner([&] {
            runtime.join();
            joined = true;
        });
        for (int second = 0; second < 600 && !joined; ++second) {
            clock->advance(1s);
            std::this_thread::sleep_for(10ms);
        }
        joiner.join();
    }

    // Moves virtual time one second at a time, each once `sleeping` countdowns sleep, and waits
    // until each of them has woken. A countdown not asleep again within 3 s has ended: a loaded
    // sanitizer build can take far longer than a tick to reach its next sleep, and a tick
    // skipped then left the test waiting for a countdown that never ends.
    void ticks(int seconds, int sleeping = 1) {
        for (int i = 0; i < seconds; ++i) {
            const auto give_up = std::chrono::steady_clock::now() + 3s;
            while (clock->sleepers() < sleeping && std::chrono::steady_clock::now() < give_up)
                std::this_thread::yield();
            if (clock->sleepers() < sleeping) return;  // the countdown has ended
            const std::uint64_t woken = clock->wakeups();
            clock->advance(1s);
            while (clock->wakeups() < woken + static_cast<std::uint64_t>(sleeping))
                std::this_thread::yield();
        }
    }

    std::vector<std::string> events() {
        const std::lock_guard lock(mutex);
        return log;
    }

    std::shared_ptr<testing::VirtualClock> clock = std::make_shared<testing::VirtualClock>();
    boost::asio::thread_pool runtime{1};
    std::shared_ptr<AppState> state = new_app_state("config.json", Session{});
    std::mutex mutex;
    std::vector<std::string> log;  // guarded by mutex
};

TEST_F(LockCountdownTest, AnUnansweredWarningLocksAfterThirtySeconds) {
    start();
    ticks(29);
    EXPECT_TRUE(events().empty());
    ticks(1);
    join_countdowns();
    EXPECT_EQ(events(), (std::vector<std::string>{"lock-avviso-scaduto", "lock"}));
    EXPECT_FALSE(state->lock_warning_active);
}

TEST_F(LockCountdownTest, AnAnswerEndsTheCountdownWithoutALock) {
    start();
    ticks(10);
    state->lock_warning_active = false;
    ticks(30);
    join_countdowns();
    EXPECT_TRUE(events().empty());
}

// The old countdown sees the new generation at its next tick and ends; only the new one locks,
// a full thirty seconds after the new close.
TEST_F(LockCountdownTest, ACancelAndANewCloseLockOnlyThirtySecondsAfterTheNewClose) {
    start();
    ticks(10);
    state->lock_warning_active = false;
    start();
    ticks(1, 2);
    ticks(28);
    EXPECT_TRUE(events().empty());
    ticks(1);
    join_countdowns();
    EXPECT_EQ(events(), (std::vector<std::string>{"lock-avviso-scaduto", "lock"}));
}

// Seconds with a copy running do not count: a copy from tick 10 to tick 30 moves the lock from
// 30 s after the close to 50 s.
TEST_F(LockCountdownTest, ACopyDuringTheCountdownMovesTheLockByItsLength) {
    testing::WritingDisk disk(*state);
    start();
    ticks(10);
    const std::uint64_t copy = disk.open("/copia.bin");
    for (int second = 10; second < 30; ++second) {
        disk.write(copy);
        ticks(1);
    }
    disk.close(copy);
    disk.wait_until_quiet();
    ticks(19);
    EXPECT_TRUE(events().empty());
    ticks(1);
    join_countdowns();
    EXPECT_EQ(events(), (std::vector<std::string>{"lock-avviso-scaduto", "lock"}));
}

}  // namespace
}  // namespace velmora::app::lock_countdown_test
