#pragma once
// Byte counts that providers send as decimal text ("12345", also "+12345"): the value, or none
// for an empty text, any other character or a value past 64 bits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::storage {

[[nodiscard]] std::optional<std::uint64_t> parse_decimal_count(std::string_view text);

}  // namespace velmora::storage
