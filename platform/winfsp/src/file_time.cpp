/*
 * Converts by shifting the epoch by 11644473600 seconds and scaling between nanoseconds and 100-ns
 * ticks.
 */
#include <velmora/winfsp/file_time.hpp>

namespace velmora::winfsp {
namespace {

constexpr std::int64_t kNanosecondsPerTick = 100;
constexpr std::int64_t kEpochSeconds = kFileTimeUnixEpoch / kFileTimeTicksPerSecond;
// One second short of the limit, so adding the fraction can't overflow.
constexpr std::uint64_t kLastSecond = UINT64_MAX / kFileTimeTicksPerSecond - 1;

}  // namespace

std::uint64_t file_time_from_timespec(const std::timespec& time) {
    const std::int64_t seconds_since_1601 = time.tv_sec + kEpochSeconds;
    if (seconds_since_1601 < 0) {
        return 0;
    }
    if (static_cast<std::uint64_t>(seconds_since_1601) > kLastSecond) {
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(seconds_since_1601) * kFileTimeTicksPerSecond +
           static_cast<std::uint64_t>(time.tv_nsec / kNanosecondsPerTick);
}

std::timespec timespec_from_file_time(std::uint64_t file_time) {
    std::timespec time{};
    // Subtracts as signed: one tick before 1970 gives -1 second and 999999900 nanoseconds, the
    // fraction staying non-negative.
    time.tv_sec = static_cast<std::time_t>(file_time / kFileTimeTicksPerSecond) - kEpochSeconds;
    time.tv_nsec = static_cast<long>(file_time % kFileTimeTicksPerSecond) * kNanosecondsPerTick;
    return time;
}

}  // namespace velmora::winfsp
