#pragma once
// Comparing and lowering ASCII letters only, as the drive's path rules do.

#include <string>
#include <string_view>

namespace velmora::fs {

[[nodiscard]] std::string ascii_lowered(std::string_view text);
[[nodiscard]] bool equals_ascii_lowered(std::string_view text, std::string_view lower);
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view left, std::string_view right);

}  // namespace velmora::fs
