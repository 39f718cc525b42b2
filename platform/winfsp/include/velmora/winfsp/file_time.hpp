#pragma once
// Windows file times (FILETIME): 100-ns intervals since 1601-01-01 UTC, the unit of every time
// in the WinFsp records. Conversions to and from the POSIX time the FUSE host speaks.

#include <cstdint>
#include <ctime>

namespace velmora::winfsp {

// 1970-01-01 UTC as a file time.
inline constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000;
inline constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000;

// A time before 1601 (unreachable through any file) gives 0. Nanoseconds below 100 are dropped.
[[nodiscard]] std::uint64_t file_time_from_timespec(const std::timespec& time);

// A file time before 1970 gives negative seconds, as POSIX times do.
[[nodiscard]] std::timespec timespec_from_file_time(std::uint64_t file_time);

}  // namespace velmora::winfsp
