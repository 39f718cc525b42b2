#pragma once
// The time text that starts every diagnostic line, e.g. "2026-03-01 09:05:07 UTC": the civil
// date and time in UTC of a Unix time in whole seconds, proleptic Gregorian calendar. Pure.

#include <cstdint>
#include <string>

namespace velmora::state {

[[nodiscard]] std::string format_utc_time(std::uint64_t unix_seconds);

// The system clock in whole seconds since 1970-01-01 00:00:00 UTC; 0 when it reads earlier.
[[nodiscard]] std::uint64_t unix_seconds_now();

}  // namespace velmora::state
