#pragma once
// The time a snapshot command notes for the snapshot it takes: the system clock in whole
// seconds since 1970-01-01 00:00 UTC (0 while it reads earlier) or, in tests, a fixed time.
// Any thread.

#include <cstdint>
#include <optional>

namespace velmora::commands {

[[nodiscard]] std::uint64_t snapshot_clock_now();

// Tests only: while a time is set, snapshot_clock_now answers it.
void fix_snapshot_clock_for_testing(std::optional<std::uint64_t> time);

}  // namespace velmora::commands
