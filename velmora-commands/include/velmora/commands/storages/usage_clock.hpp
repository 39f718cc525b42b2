#pragma once
// The monotonic clock the storages-usage answer is aged by, or, in tests, a fixed time point.
// Any thread.

#include <chrono>
#include <optional>

namespace velmora::commands {

[[nodiscard]] std::chrono::steady_clock::time_point usage_clock_now();

// Tests only: while a time is set, usage_clock_now answers it.
void fix_usage_clock_for_testing(std::optional<std::chrono::steady_clock::time_point> time);

}  // namespace velmora::commands
