#pragma once
// The parts of OPAQUE-3DH (ristretto255, SHA-512, HKDF and HMAC over SHA-512, preamble label
// "OPAQUEv1-") that the client and the server compute alike: the configuration, the message
// sizes, the envelope's keys and tag, the credential response's mask and the 3DH key schedule.
// Every derived key is a secret, wiped when released.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>
#include <velmora/cp-client/hkdf_sha512.hpp>
#include <velmora/cp-client/opaque_ksf.hpp>
#include <velmora/cp-client/oprf.hpp>

namespace velmora::cp_client {

inline constexpr std::size_t kOpaqueNonceBytes = 32;
inline constexpr std::size_t kOpaqueMacBytes = 64;
inline constexpr std::size_t kOpaqueKeyBytes = 64;
inline constexpr std::size_t kEnvelopeBytes = kOpaqueNonceBytes + kOpaqueMacBytes;
inline constexpr std::size_t kMaskedResponseBytes = kElementBytes + kEnvelopeBytes;
inline constexpr std::size_t kCredentialResponseBytes =
    kElementBytes + kOpaqueNonceBytes + kMaskedResponseBytes;

inline constexpr std::size_t kRegistrationRequestBytes = 32;
inline constexpr std::size_t kRegistrationResponseBytes = 64;
inline constexpr std::size_t kRegistrationUploadBytes = 192;
inline constexpr std::size_t kKe1Bytes = 96;
inline constexpr std::size_t kKe2Bytes = 320;
inline constexpr std::size_t kKe3Bytes = 64;

using OpaqueNonce = std::array<std::uint8_t, kOpaqueNonceBytes>;
using OpaqueKey = SecretBytes<kOpaqueKeyBytes>;

// What both sides must agree on. The sign-in's: Argon2id, empty context, no identities (each
// then stands for the party's public key).
struct OpaqueConfig {
    Ksf ksf = argon2id_ksf;
    std::vector<std::uint8_t> context = {};
    std::optional<std::vector<std::uint8_t>> client_identity = {};
    std::optional<std::vector<std::uint8_t>> server_identity = {};
};

// A party's identity as it goes into the envelope and the preamble.
[[nodiscard]] std::span<const std::uint8_t> identity_or_key(
    const std::optional<std::vector<std::uint8_t>>& identity, const Element& public_key);

// DeriveDiffieHellmanKeyPair: the key pair of a 32-byte seed.
[[nodiscard]] OpaqueResult<OprfKeyPair> derive_dh_key_pair(std::span<const std::uint8_t> seed);

// Extract("", oprf_output || Stretch(oprf_output)).
[[nodiscard]] OpaqueResult<OpaqueKey> randomized_password(
    std::span<const std::uint8_t, kOprfOutputBytes> oprf_output, const Ksf& ksf);

[[nodiscard]] OpaqueKey masking_key_of(const OpaqueKey& randomized_password);

struct EnvelopeKeys {
    OpaqueKey auth_key;
    OpaqueKey export_key;
    OprfKeyPair client_keys;
};

[[nodiscard]] OpaqueResult<EnvelopeKeys> envelope_keys(const OpaqueKey& randomized_password,
                                                       const OpaqueNonce& envelope_nonce);

[[nodiscard]] SecretBytes<kOpaqueMacBytes> envelope_tag(const OpaqueKey& auth_key,
                                                        const OpaqueNonce& envelope_nonce,
                                                        const Element& server_public_key,
                                                        std::span<const std::uint8_t> server_id,
                                                        std::span<const std::uint8_t> client_id);

// XORs the credential response pad of the masking key and nonce into bytes, both ways.
void apply_credential_mask(const OpaqueKey& masking_key, const OpaqueNonce& masking_nonce,
                           std::span<std::uint8_t, kMaskedResponseBytes> bytes);

// The preamble of the 3DH exchange: the context, both identities, KE1 and KE2 without its MAC.
struct PreambleParts {
    std::span<const std::uint8_t> context;
    std::span<const std::uint8_t> client_identity;
    std::span<const std::uint8_t, kKe1Bytes> ke1;
    std::span<const std::uint8_t> server_identity;
    std::span<const std::uint8_t, kCredentialResponseBytes> credential_response;
    const OpaqueNonce& server_nonce;
    const Element& server_keyshare;
};

[[nodiscard]] SecretBuffer opaque_preamble(const PreambleParts& parts);

struct HandshakeKeys {
    OpaqueKey server_mac_key;
    OpaqueKey client_mac_key;
    OpaqueKey session_key;
};

struct DhProduct {
    const Scalar& scalar;
    const Element& element;
};

// The key exchange's input: the products in order, concatenated. A product that comes out as
// the identity is Internal.
[[nodiscard]] OpaqueResult<SecretBuffer> diffie_hellman_ikm(
    std::initializer_list<DhProduct> products);

// From the three Diffie-Hellman results in order and the preamble.
[[nodiscard]] HandshakeKeys derive_handshake_keys(std::span<const std::uint8_t> ikm,
                                                  std::span<const std::uint8_t> preamble);

// MAC(Km2, Hash(preamble)) and MAC(Km3, Hash(preamble || server_mac)).
[[nodiscard]] SecretBytes<kOpaqueMacBytes> server_mac(const HandshakeKeys& keys,
                                                      std::span<const std::uint8_t> preamble);
[[nodiscard]] SecretBytes<kOpaqueMacBytes> client_mac(
    const HandshakeKeys& keys, std::span<const std::uint8_t> preamble,
    std::span<const std::uint8_t, kOpaqueMacBytes> server_mac);

}  // namespace velmora::cp_client
