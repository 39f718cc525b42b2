#pragma once
// The monotonic clock the storages-usage answer is aged by, or the fixed time point while one
// is set. None is in the program; only the commands' test target sets one (testing/). Any
// thread.

#include <chrono>
#include <mutex>
#include <optional>

namespace velmora::commands {

[[nodiscard]] std::chrono::steady_clock::time_point usage_clock_now();

struct FixedUsageClock {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> time;  // guarded by mutex
};

[[nodiscard]] FixedUsageClock& fixed_usage_clock();

}  // namespace velmora::commands
