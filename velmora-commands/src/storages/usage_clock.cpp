/*
 * Gives the steady clock's time, or the fixed time while one is set in the shared FixedUsageClock,
 * read under its mutex.
 */
#include <velmora/commands/storages/usage_clock.hpp>

namespace velmora::commands {

FixedUsageClock& fixed_usage_clock() {
    static FixedUsageClock clock;
    return clock;
}

std::chrono::steady_clock::time_point usage_clock_now() {
    FixedUsageClock& fixed = fixed_usage_clock();
    {
        const std::lock_guard lock(fixed.mutex);
        if (fixed.time) return *fixed.time;
    }
    return std::chrono::steady_clock::now();
}

}  // namespace velmora::commands
