#pragma once
// byte_size_text: a byte count as the size refusals show it, "1.5 KB". Below 1024 the unit is
// "B"; otherwise the count is divided by 1024 for "KB", and again for "MB", "GB" and "TB" while
// the value is still 1024 or more ("TB" is never left). The unit is chosen on the exact value,
// then the value is written with one decimal, an exact half going to the even digit: 1048575
// bytes are "1024.0 KB", 1280 bytes "1.2 KB".
//
// Pure; any thread. Exact for every 64-bit count (integer arithmetic, no floating point).

#include <cstdint>
#include <string>

namespace velmora::commands {

[[nodiscard]] std::string byte_size_text(std::uint64_t bytes);

}  // namespace velmora::commands
