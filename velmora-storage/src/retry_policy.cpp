#include <algorithm>
#include <limits>
#include <velmora/storage/retry_policy.hpp>

namespace velmora::storage {

std::optional<std::chrono::nanoseconds> retry_pause(const RetryPolicy& policy,
                                                    const StorageError& error,
                                                    std::uint32_t attempt,
                                                    std::chrono::nanoseconds backoff) {
    if (attempt >= policy.max_attempts) return std::nullopt;
    switch (error.kind) {
        case StorageErrorKind::Backend:
            return backoff;
        case StorageErrorKind::RateLimited:
            return std::clamp(error.retry_after, policy.base_delay, kMaxServerPause);
        default:
            return std::nullopt;
    }
}

std::chrono::nanoseconds grow_backoff(std::chrono::nanoseconds backoff, std::uint32_t factor) {
    using Rep = std::chrono::nanoseconds::rep;
    constexpr Rep kLargest = std::numeric_limits<Rep>::max();
    if (factor != 0 && backoff.count() > kLargest / static_cast<Rep>(factor)) {
        return std::chrono::nanoseconds(kLargest);
    }
    return backoff * static_cast<Rep>(factor);
}

}  // namespace velmora::storage
