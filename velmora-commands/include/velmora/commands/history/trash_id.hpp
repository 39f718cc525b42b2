#pragma once
// The text of a trash entry's id as the page sends it and gets it back: an unsigned 128-bit
// number in decimal. Reading takes one optional "+" and then ASCII digits only, up to
// 2^128 - 1; anything else (empty, a lone "+", a sign "-", blanks, other characters, a larger
// value) is refused. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <velmora/types/fixed_width.hpp>

namespace velmora::commands {

[[nodiscard]] std::optional<u128> parse_trash_id(std::string_view text);

[[nodiscard]] std::string trash_id_text(u128 id);

}  // namespace velmora::commands
