/*
 * Drives the diagnostic consent task on virtual time and checks which events it emits for each
 * stored choice. The task runs on a one-thread pool, reads the line count through a callback and
 * the choice from a settings file, and its events are recorded under a mutex. A test calls start()
 * first, then adds lines or stores a choice between calls of check(), each of which lets one
 * period pass. Without start() nothing would ever sleep on the clock, and check() would wait
 * forever.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <velmora/app/config_file.hpp>
#include <velmora/app/diag_consent.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "virtual_time.hpp"

namespace velmora::app::diag_consent_test {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// One consent task on a runtime of its own, with a fake line counter and a settings file of its
// own, on virtual time.
class ConsentTask {
  public:
    // The pool is stopped and joined before any member goes, because the task's callbacks reach
    // lines_, mutex_ and events_ through this.
    ~ConsentTask() {
        runtime_.stop();
        runtime_.join();
    }

    // Returns once the task has taken its first count and sleeps.
    void start() {
        boost::asio::co_spawn(
            runtime_,
            diag_consent_check(config_, [this] { return lines_.load(); }, clock_,
                               {.emit =
                                    [this](std::string_view event, const nlohmann::json& payload) {
                                        // Both kinds of event are expected to carry no payload.
                                        EXPECT_TRUE(payload.is_null());
                                        const std::lock_guard lock(mutex_);
                                        events_.emplace_back(event);
                                    },
                                .runtime = runtime_.get_executor(),
                                .blocking_pool = runtime_.get_executor()}),
            boost::asio::detached);
        while (clock_->sleepers() < 1) std::this_thread::yield();
    }

    // One check: waits for the task to sleep, moves the clock one period and waits until it
    // has looked and sleeps again.
    void check() {
        while (clock_->sleepers() < 1) std::this_thread::yield();
        // Read before the clock moves, so that the first loop below ends only when this advance
        // has woken the task. Waiting for a sleeper alone could end too early, with the task still
        // asleep from the previous round.
        const std::uint64_t woken = clock_->wakeups();
        clock_->advance(kDiagConsentPeriod);
        while (clock_->wakeups() == woken) std::this_thread::yield();
        while (clock_->sleepers() < 1) std::this_thread::yield();
    }

    void new_line() { ++lines_; }

    // Writes a whole settings file from the defaults, so a test can change the choice while the
    // task sleeps and have it found at the next check.
    void store_consent(const std::string& consent) {
        Config config = default_config();
        config.diag_consent = consent;
        ASSERT_TRUE(save_config(config_, config));
    }

    // Returns a copy made under the lock, as the pool's thread may add events while the test
    // compares them.
    Events events() {
        const std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::shared_ptr<testing::VirtualClock> clock_ = std::make_shared<testing::VirtualClock>();
    storage::testing::TempFolder folder_;
    std::filesystem::path config_ = folder_.path() / "config.json";
    // Starts above zero, so a task that took zero for its first count would emit at the first
    // check and fail the tests.
    std::atomic<std::uint64_t> lines_{40};
    std::mutex mutex_;
    Events events_;  // guarded by mutex_
    // Declared last, hence built after the members the task uses. Its single thread serves both
    // the task and the blocking work.
    boost::asio::thread_pool runtime_{1};
};

TEST(DiagConsentTest, WithoutNewLinesNothingIsSentWhateverTheChoice) {
    ConsentTask task;
    task.store_consent("auto");
    task.start();
    // The count stays at 40 through all eight checks, so neither "auto" nor an empty choice has
    // anything to report.
    for (int i = 0; i < 4; ++i) task.check();
    task.store_consent("");
    for (int i = 0; i < 4; ++i) task.check();
    EXPECT_EQ(task.events(), Events{});
}

TEST(DiagConsentTest, NoChoiceAsksOnceARunAndAutoSendsAtEachCheckWithNewLines) {
    ConsentTask task;
    // Lines written before the task started are not new.
    task.new_line();
    task.start();
    task.check();
    EXPECT_EQ(task.events(), Events{});

    task.new_line();
    task.check();
    EXPECT_EQ(task.events(), Events{"diag-consent-needed"});
    // The question was already put in this run, so neither one more line nor two more ask again.
    task.new_line();
    task.check();
    task.new_line();
    task.new_line();
    task.check();
    EXPECT_EQ(task.events(), Events{"diag-consent-needed"});

    task.store_consent("auto");
    task.new_line();
    task.check();
    // No line was added since the check before, so this one sends nothing: three checks give two
    // sends.
    task.check();
    task.new_line();
    task.check();
    EXPECT_EQ(task.events(), (Events{"diag-consent-needed", "diag-auto-send", "diag-auto-send"}));

    task.store_consent("manual");
    task.new_line();
    task.check();
    EXPECT_EQ(task.events().size(), 3u);
}

TEST(DiagConsentTest, OnlyTheExactWordsAreAChoice) {
    // Any other spelling counts as no choice, which asks once over the two checks, whereas "auto"
    // sends at both and "manual" stays silent.
    const std::pair<std::string, Events> cases[] = {
        {"Auto", {"diag-consent-needed"}},
        {"AUTO", {"diag-consent-needed"}},
        {"Manual", {"diag-consent-needed"}},
        {"manual", {}},
        {"auto", {"diag-auto-send", "diag-auto-send"}},
    };
    for (const auto& [consent, expected] : cases) {
        ConsentTask task;
        task.store_consent(consent);
        task.start();
        task.new_line();
        task.check();
        task.new_line();
        task.check();
        EXPECT_EQ(task.events(), expected) << consent;
    }
}

}  // namespace
}  // namespace velmora::app::diag_consent_test
