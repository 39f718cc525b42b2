#pragma once
// The key-stretching function OPAQUE runs over the OPRF output before the envelope keys are
// derived from it. The sign-in's is Argon2id (version 0x13, 19456 KiB, 2 passes, 1 lane, a
// salt of 16 zero bytes, no secret, 64 bytes out), through libargon2. The identity function
// stands in for it where the published test vectors were made without stretching.
// Both fail only when Argon2id cannot run (no memory): Internal.

#include <cstdint>
#include <functional>
#include <span>
#include <velmora/cp-client/opaque_error.hpp>
#include <velmora/cp-client/secret_bytes.hpp>

namespace velmora::cp_client {

inline constexpr std::size_t kStretchBytes = 64;

using Ksf = std::function<OpaqueResult<SecretBytes<kStretchBytes>>(
    std::span<const std::uint8_t, kStretchBytes>)>;

[[nodiscard]] OpaqueResult<SecretBytes<kStretchBytes>> argon2id_ksf(
    std::span<const std::uint8_t, kStretchBytes> input);

[[nodiscard]] OpaqueResult<SecretBytes<kStretchBytes>> identity_ksf(
    std::span<const std::uint8_t, kStretchBytes> input);

}  // namespace velmora::cp_client
