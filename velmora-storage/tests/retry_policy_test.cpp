#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <velmora/storage/retry_policy.hpp>

namespace velmora::storage::retry_policy_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(RetryPause, RepeatsOnlyBackendAndRateLimitedBeforeTheLastAttempt) {
    const nanoseconds backoff = milliseconds(300);
    const struct {
        StorageError error;
        std::uint32_t attempt;
        std::optional<nanoseconds> pause;
    } cases[] = {
        {StorageError::backend("500"), 1, backoff},
        {StorageError::backend("500"), 2, backoff},
        {StorageError::backend("500"), 3, std::nullopt},
        {StorageError::rate_limited(seconds(2)), 1, seconds(2)},
        {StorageError::rate_limited(milliseconds(10)), 1, milliseconds(150)},
        {StorageError::rate_limited(seconds(120)), 2, seconds(30)},
        {StorageError::rate_limited(seconds(2)), 3, std::nullopt},
        {StorageError::offline(), 1, std::nullopt},
        {StorageError::not_found(), 1, std::nullopt},
        {StorageError::auth_revoked(), 1, std::nullopt},
        {StorageError::session_expired(), 1, std::nullopt},
        {StorageError::unsupported("x"), 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(retry_pause(kCloudRetryPolicy, c.error, c.attempt, backoff), c.pause)
            << c.error.message() << " attempt " << c.attempt;
    }
}

TEST(GrowBackoff, MultipliesAndSaturates) {
    EXPECT_EQ(grow_backoff(milliseconds(150), 2), milliseconds(300));
    EXPECT_EQ(grow_backoff(milliseconds(150), 1), milliseconds(150));
    const nanoseconds largest(std::numeric_limits<nanoseconds::rep>::max());
    EXPECT_EQ(grow_backoff(largest / 2 + nanoseconds(1), 2), largest);
    EXPECT_EQ(grow_backoff(largest, 3), largest);
}

}  // namespace
}  // namespace velmora::storage::retry_policy_test
