#pragma once
// BLAKE3 in its three modes. Keyed hashing over a versioned label is the system's key
// derivation; derive-key mode serves the chunk id, chunk key and recovery key derivations.

#include <string_view>
#include <velmora/crypto/key_types.hpp>

namespace velmora::crypto {

[[nodiscard]] Digest keyed_hash(KeyView key, ByteView input);
[[nodiscard]] Digest keyed_hash(KeyView key, std::string_view label);
[[nodiscard]] Digest derive_key(std::string_view context, ByteView material);
[[nodiscard]] Digest content_hash(ByteView bytes);
// First 12 bytes of content_hash: equal plaintexts seal to equal bytes.
[[nodiscard]] Nonce content_nonce(ByteView bytes);

}  // namespace velmora::crypto
