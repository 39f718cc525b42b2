#pragma once
// Name comparison by full Unicode lower-case mapping, the way a mounted drive matches names.
// Pure functions, callable from any thread.

#include <span>
#include <string>
#include <string_view>

namespace velmora::state {

// True when both texts, each character replaced by its full lower-case mapping, give the same
// sequence of characters. A byte that is not part of valid UTF-8 stands for itself and equals
// only the same byte.
[[nodiscard]] bool lower_case_equal(std::string_view left, std::string_view right);

// The characters, in UTF-8 and in byte order, whose lower-case mapping is that of the ASCII
// character `ascii`: itself, for a letter its other case, and the few others that lower into
// it (the Kelvin sign for k). A text equals an ASCII text under lower_case_equal exactly when
// it spells each of its characters with one of these.
[[nodiscard]] std::span<const std::string> ascii_spellings(char ascii);

}  // namespace velmora::state
