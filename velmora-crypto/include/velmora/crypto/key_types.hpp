#pragma once
// Fixed-size key material shared by every sealing operation.
// A key parameter is a `KeyView`: the 32 bytes of a `SymKey` or of a `LockedKey`.

#include <array>
#include <cstdint>
#include <span>

namespace velmora::crypto {

using SymKey = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;
using Commitment = std::array<std::uint8_t, 32>;
using Salt = std::array<std::uint8_t, 16>;
using Digest = std::array<std::uint8_t, 32>;

using KeyView = std::span<const std::uint8_t, 32>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace velmora::crypto
