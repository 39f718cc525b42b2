#pragma once
// Repairs and trims UTF-8 text that came from outside (file names, environment values, lines
// handed in by callers) before it is kept or compared as text.

#include <string>
#include <string_view>

namespace velmora::state {

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Each maximal ill-formed subpart replaced by U+FFFD, the usual lossy decoding.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view text);

// Valid text without the white space (Unicode White_Space, line ends included) at its end.
[[nodiscard]] std::string_view trim_trailing_white_space(std::string_view text);
// The same white space taken off both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace velmora::state
