#pragma once
// base64_encode: the standard Base64 of RFC 4648 (alphabet A-Z a-z 0-9 + /), padded with "="
// to a multiple of four characters, on one line.
//
// Pure; any thread.

#include <cstdint>
#include <span>
#include <string>

namespace velmora::commands {

[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace velmora::commands
