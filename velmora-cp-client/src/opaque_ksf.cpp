/*
 * Stretches an OPRF output with Argon2id, or passes it on unchanged, behind one shared signature
 * so that the two are interchangeable to a caller.
 */
#include <argon2.h>

#include <array>
#include <velmora/cp-client/opaque_ksf.hpp>

namespace velmora::cp_client {

namespace {

// Changing a cost parameter changes the output, so keys derived at registration would no longer
// match. 19456 KiB is 19 MiB.
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kLanes = 1;

}  // namespace

OpaqueResult<SecretBytes<kStretchBytes>> argon2id_ksf(
    std::span<const std::uint8_t, kStretchBytes> input) {
    // The fixed salt keeps the result repeatable: one input must stretch to the same bytes at each
    // login.
    const std::array<std::uint8_t, 16> salt{};
    SecretBytes<kStretchBytes> out;
    if (argon2id_hash_raw(kPasses, kMemoryKib, kLanes, input.data(), input.size(), salt.data(),
                          salt.size(), out.data(), kStretchBytes) != ARGON2_OK) {
        return std::unexpected(OpaqueError::Internal);
    }
    return out;
}

OpaqueResult<SecretBytes<kStretchBytes>> identity_ksf(
    std::span<const std::uint8_t, kStretchBytes> input) {
    return SecretBytes<kStretchBytes>(input);
}

}  // namespace velmora::cp_client
