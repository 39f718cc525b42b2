#pragma once
// The bytes a WebAuthn authenticator signs and returns: authenticator data (SHA-256 of the
// relying-party id, flags, the big-endian signature counter, then for a new credential the
// AAGUID, the credential id and its COSE public key), the COSE_Key of an Ed25519 public key,
// and the "none" attestation object, in canonical CBOR (RFC 8949 core deterministic order).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::webauthn::detail {

inline constexpr std::uint8_t kFlagUserPresent = 0x01;
inline constexpr std::uint8_t kFlagUserVerified = 0x04;
inline constexpr std::uint8_t kFlagAttestedCredential = 0x40;

struct AttestedCredential {
    std::span<const std::uint8_t> id;
    std::span<const std::uint8_t, 32> public_key;
};

[[nodiscard]] std::vector<std::uint8_t> authenticator_data(
    std::string_view rp_id, std::uint8_t flags, std::uint32_t sign_count,
    const std::optional<AttestedCredential>& credential);

[[nodiscard]] std::vector<std::uint8_t> cose_ed25519_key(std::span<const std::uint8_t, 32> key);

[[nodiscard]] std::vector<std::uint8_t> none_attestation_object(
    std::span<const std::uint8_t> authenticator_data);

[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

}  // namespace velmora::webauthn::detail
