/*
 * Turns clock times into counts of 100-nanosecond ticks offset by kFileTimeOfUnixEpoch.
 */
#include <velmora/fs/file_time.hpp>
#include <velmora/state/utc_time.hpp>

namespace velmora::fs {

std::uint64_t file_time_of(std::chrono::system_clock::time_point when) {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // A time before the Unix epoch becomes 0; one second after it gives 10000000 +
    // kFileTimeOfUnixEpoch.
    if (since_epoch < 0) return 0;
    return static_cast<std::uint64_t>(since_epoch) / 100 + kFileTimeOfUnixEpoch;
}

std::uint64_t file_time_now() {
    return file_time_of(std::chrono::system_clock::now());
}

std::uint64_t unix_seconds_now() {
    return state::unix_seconds_now();
}

}  // namespace velmora::fs
