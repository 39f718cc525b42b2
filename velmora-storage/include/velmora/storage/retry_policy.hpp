#pragma once
// RetryPolicy: how a cloud back end repeats a failed request (with_retry.hpp runs the loop).
//
// Only Backend and RateLimited failures are repeated, and only while fewer than max_attempts
// attempts were made; every other error is the answer at once. A Backend failure waits the
// current back-off, which starts at base_delay and is multiplied by factor after every pause
// (saturating); a RateLimited failure waits the delay it carries, held between base_delay and
// kMaxServerPause. base_delay must not exceed kMaxServerPause.

#include <chrono>
#include <cstdint>
#include <optional>
#include <velmora/storage/storage_error.hpp>

namespace velmora::storage {

struct RetryPolicy {
    std::chrono::nanoseconds base_delay;
    std::uint32_t max_attempts;
    std::uint32_t factor;

    bool operator==(const RetryPolicy&) const = default;
};

// What every cloud back end is given: three attempts in all, 150 ms and then 300 ms apart.
inline constexpr RetryPolicy kCloudRetryPolicy{std::chrono::milliseconds(150), 3, 2};

inline constexpr std::chrono::nanoseconds kMaxServerPause = std::chrono::seconds(30);

// The pause before the next attempt after `attempt` attempts (counted from 1) ended with
// error, given the current back-off; nothing when error is to be returned.
[[nodiscard]] std::optional<std::chrono::nanoseconds> retry_pause(const RetryPolicy& policy,
                                                                  const StorageError& error,
                                                                  std::uint32_t attempt,
                                                                  std::chrono::nanoseconds backoff);

// backoff times factor, saturating at the largest duration.
[[nodiscard]] std::chrono::nanoseconds grow_backoff(std::chrono::nanoseconds backoff,
                                                    std::uint32_t factor);

}  // namespace velmora::storage
