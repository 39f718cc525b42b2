#pragma once
// base64url (RFC 4648 section 5) without padding, as PKCE uses it.

#include <cstdint>
#include <span>
#include <string>

namespace velmora::storage {

[[nodiscard]] std::string base64url(std::span<const std::uint8_t> bytes);

}  // namespace velmora::storage
