#pragma once
// Lower-case hexadecimal text of raw identifier bytes, two characters per byte: a chunk id
// (Hash) gives 64 characters, a DiskId 32. This is the form used in cache and folder names.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

// Fills `out` from a text of exactly two lower-case hexadecimal digits per byte; false, with
// `out` unspecified, for any other text, so each value has one text.
[[nodiscard]] bool parse_lower_hex(std::string_view text, std::span<std::uint8_t> out);

// The hash whose to_hex text is exactly `text`; none for any other text (a wrong length, an
// upper-case or non-hexadecimal character), so each hash has one text.
[[nodiscard]] std::optional<Hash> parse_hash_hex(std::string_view text);

}  // namespace velmora::state
