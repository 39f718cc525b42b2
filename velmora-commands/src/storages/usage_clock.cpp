#include <mutex>
#include <velmora/commands/storages/usage_clock.hpp>

namespace velmora::commands {
namespace {

struct FixedUsageClock {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> time;  // guarded by mutex
};

FixedUsageClock& fixed_usage_clock() {
    static FixedUsageClock clock;
    return clock;
}

}  // namespace

std::chrono::steady_clock::time_point usage_clock_now() {
    FixedUsageClock& fixed = fixed_usage_clock();
    {
        const std::lock_guard lock(fixed.mutex);
        if (fixed.time) return *fixed.time;
    }
    return std::chrono::steady_clock::now();
}

void fix_usage_clock_for_testing(std::optional<std::chrono::steady_clock::time_point> time) {
    FixedUsageClock& fixed = fixed_usage_clock();
    const std::lock_guard lock(fixed.mutex);
    fixed.time = time;
}

}  // namespace velmora::commands
