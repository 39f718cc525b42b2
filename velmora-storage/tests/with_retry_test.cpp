/*
 * Checks the retry helper against attempts that answer from a script. Backend and rate-limit
 * failures are repeated after growing pauses until one succeeds or the attempt limit is reached,
 * and other errors are returned at once. The attempt counter shows how often the operation really
 * ran, and two tests also measure elapsed time to see that pauses are kept and can be cut short.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <velmora/storage/result.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/with_retry.hpp>

namespace velmora::storage::with_retry_test {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// An attempt that answers from a script, one entry per call, and counts its calls.
class ScriptedAttempt {
  public:
    // The script needs at least one entry, since each call reads the front or the back of it.
    explicit ScriptedAttempt(std::deque<Result<int>> script) : script_(std::move(script)) {}

    Task<Result<int>> operator()() {
        ++calls_;
        // The last entry is never removed, so it answers every further call; a script with one
        // failure fails forever.
        Result<int> next = script_.size() > 1 ? script_.front() : script_.back();
        if (script_.size() > 1) script_.pop_front();
        co_return next;
    }

    [[nodiscard]] int calls() const { return calls_; }

  private:
    std::deque<Result<int>> script_;
    int calls_ = 0;
};

Result<int> fail(StorageError error) {
    return std::unexpected(std::move(error));
}

Task<Result<int>> run(RetryPolicy policy, ScriptedAttempt& attempt) {
    // The attempt is captured by reference, so the calls are counted on the test's own object,
    // which must outlive the task.
    co_return co_await with_retry(policy, [&attempt] { return attempt(); });
}

// A first pause of 1 ms, at most three attempts, and pauses that double, so the tests using it
// finish quickly.
constexpr RetryPolicy kQuick{1ms, 3, 2};

TEST(WithRetry, RepeatsBackendFailuresUpToTheAttemptLimit) {
    ScriptedAttempt attempt({fail(StorageError::backend("500 uno")),
                             fail(StorageError::backend("500 due")),
                             fail(StorageError::backend("500 tre"))});
    // When the attempts run out, the caller gets the last error, not the first.
    EXPECT_EQ(run_task(run(kQuick, attempt)), fail(StorageError::backend("500 tre")));
    EXPECT_EQ(attempt.calls(), 3);
}

TEST(WithRetry, ReturnsOtherErrorsAtOnce) {
    for (const StorageError& error :
         {StorageError::offline(), StorageError::not_found(), StorageError::auth_revoked(),
          StorageError::session_expired()}) {
        // The success in second place would be returned if the error were wrongly repeated.
        ScriptedAttempt attempt({fail(error), Result<int>(1)});
        EXPECT_EQ(run_task(run(kQuick, attempt)), fail(error)) << error.message();
        EXPECT_EQ(attempt.calls(), 1) << error.message();
    }
}

TEST(WithRetry, GivesTheFirstSuccess) {
    ScriptedAttempt attempt({fail(StorageError::rate_limited(1ns)), Result<int>(42)});
    EXPECT_EQ(run_task(run(kQuick, attempt)), Result<int>(42));
    EXPECT_EQ(attempt.calls(), 2);
}

// A rate-limit pause is raised to the base delay and doubles the back-off like any pause:
// 30 ms, then 60 ms.
TEST(WithRetry, PausesTheRuleTimesBeforeEachRepeat) {
    ScriptedAttempt attempt({fail(StorageError::rate_limited(1ns)),
                             fail(StorageError::backend("503")), Result<int>(7)});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_task(run(RetryPolicy{30ms, 3, 2}, attempt)), Result<int>(7));
    // The pauses add up to 30 + 60 = 90 ms. Only a lower bound is checked, since timers may fire
    // late.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 90ms);
    EXPECT_EQ(attempt.calls(), 3);
}

TEST(WithRetry, CancellationEndsThePauseWithTheLastResult) {
    using namespace boost::asio::experimental::awaitable_operators;
    ScriptedAttempt attempt({fail(StorageError::backend("500"))});
    const auto raced = [&]() -> Task<Result<int>> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 20ms);
        // Whichever side finishes first cancels the other. The 20 ms timer fires during the 30 s
        // pause that follows the first failure, so the timer wins and the result is -1.
        auto first = co_await (run(RetryPolicy{30s, 3, 2}, attempt) ||
                               timer.async_wait(boost::asio::use_awaitable));
        co_return first.index() == 0 ? std::get<0>(first) : Result<int>(-1);
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_task(raced()), Result<int>(-1));
    // The race waits for both sides to end, so finishing well under 30 s shows that the pause
    // itself was cut short; the single call shows that no attempt followed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(attempt.calls(), 1);
}

}  // namespace
}  // namespace velmora::storage::with_retry_test
