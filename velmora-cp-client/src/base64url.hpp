#pragma once
// Base64url without padding (RFC 4648 section 5), the byte-string form of WebAuthn's JSON.
// Decoding refuses padding, other alphabets and stray characters.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cp_client {

[[nodiscard]] std::string base64url_encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace velmora::cp_client
