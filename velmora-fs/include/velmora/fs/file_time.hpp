#pragma once
// Times as the drive shows them: Windows file times, 100-ns units since 1601-01-01 UTC, and
// whole Unix seconds as the disk state stores them. Both read 0 when the clock reads before
// 1970-01-01.

#include <chrono>
#include <cstdint>

namespace velmora::fs {

// The file time of 1970-01-01 00:00:00 UTC.
inline constexpr std::uint64_t kFileTimeOfUnixEpoch = 116444736000000000;

[[nodiscard]] std::uint64_t file_time_of(std::chrono::system_clock::time_point when);
[[nodiscard]] std::uint64_t file_time_now();
[[nodiscard]] std::uint64_t unix_seconds_now();

}  // namespace velmora::fs
