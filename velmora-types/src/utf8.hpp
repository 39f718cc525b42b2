#pragma once
// UTF-8 validation of texts read from the compact encoding.

#include <cstdint>
#include <expected>
#include <span>
#include <velmora/types/encoding_error.hpp>

namespace velmora {

// Succeeds when `text` is well-formed UTF-8; otherwise names its first faulty sequence.
[[nodiscard]] std::expected<void, EncodingError> check_utf8(std::span<const std::uint8_t> text);

}  // namespace velmora
