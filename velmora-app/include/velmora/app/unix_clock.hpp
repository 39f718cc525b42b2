#pragma once
// The system clock as whole seconds since 1970-01-01 00:00 UTC; 0 while it reads earlier.

#include <cstdint>

namespace velmora::app {

[[nodiscard]] std::uint64_t unix_now_secs();

}  // namespace velmora::app
