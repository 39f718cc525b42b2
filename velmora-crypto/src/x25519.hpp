#pragma once
// X25519 of a 32-byte secret with the base point 9 (RFC 7748 clamping): the public value.

#include <array>
#include <cstdint>
#include <velmora/crypto/key_types.hpp>

namespace velmora::crypto {

[[nodiscard]] std::array<std::uint8_t, 32> x25519_public_key(KeyView secret);

}  // namespace velmora::crypto
