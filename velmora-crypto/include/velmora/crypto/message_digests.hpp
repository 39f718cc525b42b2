#pragma once
// The SHA-2 and MD5 digests that peers' protocols ask for (request signing, PKCE challenges,
// upload checksums). Our own hashing is BLAKE3 (hashing.hpp); these exist only to speak to
// others. Pure functions, callable from any thread.

#include <array>
#include <cstdint>
#include <velmora/crypto/key_types.hpp>

namespace velmora::crypto {

[[nodiscard]] Digest sha256(ByteView bytes);
[[nodiscard]] Digest hmac_sha256(ByteView key, ByteView message);
[[nodiscard]] std::array<std::uint8_t, 16> md5(ByteView bytes);

}  // namespace velmora::crypto
