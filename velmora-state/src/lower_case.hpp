#pragma once
// Name comparison by full Unicode lower-case mapping, the way a mounted drive matches names.
// Pure functions, callable from any thread.

#include <string_view>

namespace velmora::state {

// True when both texts, each character replaced by its full lower-case mapping, give the same
// sequence of characters. A byte that is not part of valid UTF-8 stands for itself and equals
// only the same byte.
[[nodiscard]] bool lower_case_equal(std::string_view left, std::string_view right);

}  // namespace velmora::state
