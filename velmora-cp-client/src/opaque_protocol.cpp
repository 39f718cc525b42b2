/*
 * Derives the keys, masks, tags and transcripts of the OPAQUE exchange from HKDF, HMAC, SHA-512
 * and group operations. The password branch runs from the OPRF output through randomized_password
 * to the masking key and the envelope keys. The handshake branch feeds the Diffie-Hellman products
 * and the preamble into derive_handshake_keys, whose MAC keys server_mac and client_mac then use.
 * The functions keep no state, so both peers must supply identical bytes in the same order to
 * reach the same keys.
 */
#include <cassert>
#include <string_view>
#include <velmora/cp-client/opaque_protocol.hpp>
#include <velmora/types/text_bytes.hpp>

#include "length_prefixed.hpp"

namespace velmora::cp_client {

namespace {

// A label after a nonce or an identifier, as most of the schedule's info strings are built.
SecretBuffer joined(std::span<const std::uint8_t> head, std::string_view label) {
    SecretBuffer info;
    info.reserve(head.size() + label.size());
    info.append(head);
    info.append(text_bytes(label));
    return info;
}

// Big-endian, so 64 becomes {0x00, 0x40} and 300 becomes {0x01, 0x2c}. A size above 0xffff would
// lose its high bits; the assert checks this precondition in debug builds.
std::array<std::uint8_t, 2> two_byte_length(std::size_t size) {
    assert(size <= 0xffff);
    return {static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
}

// Expand-Label(secret, label, context, 64) with the "OPAQUE-" label prefix.
OpaqueKey expand_label(std::span<const std::uint8_t> secret, std::string_view label,
                       std::span<const std::uint8_t> context) {
    constexpr std::string_view kPrefix = "OPAQUE-";
    SecretBuffer info;
    // For the label "SessionKey" and a 64-byte digest this is 2 + 1 + 7 + 10 + 1 + 64 = 85 bytes.
    info.reserve(2 + 1 + kPrefix.size() + label.size() + 1 + context.size());
    info.append(two_byte_length(kOpaqueKeyBytes));
    // The length counts the prefix and has one byte, so prefix and label together must stay within
    // 255 bytes; "ServerMAC" gives 7 + 9 = 16. The context length below has the same limit.
    info.append(
        std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(kPrefix.size() + label.size())});
    info.append(text_bytes(kPrefix));
    info.append(text_bytes(label));
    info.append(std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(context.size())});
    info.append(context);
    OpaqueKey out;
    hkdf_expand(secret, info.span(), out.span());
    return out;
}

}  // namespace

// The returned span points into whichever argument was chosen, so that argument must outlive it.
// An identity that is present but empty is still used; an absent one falls back to the public key.
std::span<const std::uint8_t> identity_or_key(
    const std::optional<std::vector<std::uint8_t>>& identity, const Element& public_key) {
    if (identity) return *identity;
    return public_key;
}

OpaqueResult<OprfKeyPair> derive_dh_key_pair(std::span<const std::uint8_t> seed) {
    return oprf_derive_key_pair(seed, text_bytes("OPAQUE-DeriveDiffieHellmanKeyPair"));
}

// Joins the raw OPRF output and its stretched form, in that order, so both feed the extracted key.
// A failing ksf stops the derivation.
OpaqueResult<OpaqueKey> randomized_password(
    std::span<const std::uint8_t, kOprfOutputBytes> oprf_output, const Ksf& ksf) {
    OpaqueResult<SecretBytes<kStretchBytes>> stretched = ksf(oprf_output);
    if (!stretched) return std::unexpected(stretched.error());
    SecretBuffer ikm;
    ikm.reserve(kOprfOutputBytes + kStretchBytes);
    ikm.append(oprf_output);
    ikm.append(stretched->span());
    return hkdf_extract({}, ikm.span());
}

// No nonce enters here, so the masking key stays the same for one password key, while the envelope
// keys change with the envelope nonce.
OpaqueKey masking_key_of(const OpaqueKey& randomized_password) {
    OpaqueKey key;
    hkdf_expand(randomized_password.span(), text_bytes("MaskingKey"), key.span());
    return key;
}

OpaqueResult<EnvelopeKeys> envelope_keys(const OpaqueKey& randomized_password,
                                         const OpaqueNonce& envelope_nonce) {
    OpaqueKey auth_key;
    hkdf_expand(randomized_password.span(), joined(envelope_nonce, "AuthKey").span(),
                auth_key.span());
    OpaqueKey export_key;
    hkdf_expand(randomized_password.span(), joined(envelope_nonce, "ExportKey").span(),
                export_key.span());
    // The key pair follows from this seed alone, so the same password key and nonce rebuild it at
    // a later login.
    SecretBytes<32> seed;
    hkdf_expand(randomized_password.span(), joined(envelope_nonce, "PrivateKey").span(),
                seed.span());
    OpaqueResult<OprfKeyPair> client_keys = derive_dh_key_pair(seed.span());
    if (!client_keys) return std::unexpected(client_keys.error());
    return EnvelopeKeys{std::move(auth_key), std::move(export_key), std::move(*client_keys)};
}

// The nonce and server key have fixed sizes and go in bare; the two ids vary, so each gets a
// length. Without it the ids "ab", "c" and "a", "bc" would give the same message and the same tag.
SecretBytes<kOpaqueMacBytes> envelope_tag(const OpaqueKey& auth_key,
                                          const OpaqueNonce& envelope_nonce,
                                          const Element& server_public_key,
                                          std::span<const std::uint8_t> server_id,
                                          std::span<const std::uint8_t> client_id) {
    SecretBuffer message;
    message.reserve(kOpaqueNonceBytes + kElementBytes + 2 + server_id.size() + 2 +
                    client_id.size());
    message.append(envelope_nonce);
    message.append(server_public_key);
    append_with_length(message, server_id);
    append_with_length(message, client_id);
    return hmac_sha512(auth_key.span(), message.span());
}

// XOR is its own inverse, so the same call masks and unmasks: running it twice with one key and
// nonce restores the bytes.
void apply_credential_mask(const OpaqueKey& masking_key, const OpaqueNonce& masking_nonce,
                           std::span<std::uint8_t, kMaskedResponseBytes> bytes) {
    SecretBytes<kMaskedResponseBytes> pad;
    hkdf_expand(masking_key.span(), joined(masking_nonce, "CredentialResponsePad").span(),
                pad.span());
    for (std::size_t i = 0; i < kMaskedResponseBytes; ++i) bytes[i] ^= pad.data()[i];
}

SecretBuffer opaque_preamble(const PreambleParts& parts) {
    constexpr std::string_view kLabel = "OPAQUEv1-";
    SecretBuffer preamble;
    preamble.reserve(kLabel.size() + 2 + parts.context.size() + 2 + parts.client_identity.size() +
                     kKe1Bytes + 2 + parts.server_identity.size() + kCredentialResponseBytes +
                     kOpaqueNonceBytes + kElementBytes);
    // The order is part of the protocol: both sides hash this transcript, and a swapped field
    // would make their MACs disagree.
    preamble.append(text_bytes(kLabel));
    append_with_length(preamble, parts.context);
    append_with_length(preamble, parts.client_identity);
    preamble.append(parts.ke1);
    append_with_length(preamble, parts.server_identity);
    preamble.append(parts.credential_response);
    preamble.append(parts.server_nonce);
    preamble.append(parts.server_keyshare);
    return preamble;
}

// The products are joined in list order, so both peers must list matching products in the same
// order. One failing multiplication discards the whole result.
OpaqueResult<SecretBuffer> diffie_hellman_ikm(std::initializer_list<DhProduct> products) {
    SecretBuffer ikm;
    ikm.reserve(products.size() * kElementBytes);
    for (const DhProduct& product : products) {
        const OpaqueResult<Element> shared = scalar_mult(product.scalar, product.element);
        if (!shared) return std::unexpected(shared.error());
        ikm.append(*shared);
    }
    return ikm;
}

// The MAC keys come from the handshake secret and the session key directly from prk. The ServerMAC
// and ClientMAC labels take an empty context because the preamble digest already went into
// handshake_secret.
HandshakeKeys derive_handshake_keys(std::span<const std::uint8_t> ikm,
                                    std::span<const std::uint8_t> preamble) {
    const SecretBytes<kSha512Bytes> prk = hkdf_extract({}, ikm);
    const SecretBytes<kSha512Bytes> digest = sha512(preamble);
    const OpaqueKey handshake_secret = expand_label(prk.span(), "HandshakeSecret", digest.span());
    OpaqueKey session_key = expand_label(prk.span(), "SessionKey", digest.span());
    return HandshakeKeys{expand_label(handshake_secret.span(), "ServerMAC", {}),
                         expand_label(handshake_secret.span(), "ClientMAC", {}),
                         std::move(session_key)};
}

SecretBytes<kOpaqueMacBytes> server_mac(const HandshakeKeys& keys,
                                        std::span<const std::uint8_t> preamble) {
    return hmac_sha512(keys.server_mac_key.span(), sha512(preamble).span());
}

// The server's MAC is part of the hashed transcript, so the client's MAC can be computed only once
// that value is known, and it confirms it too.
SecretBytes<kOpaqueMacBytes> client_mac(const HandshakeKeys& keys,
                                        std::span<const std::uint8_t> preamble,
                                        std::span<const std::uint8_t, kOpaqueMacBytes> server_mac) {
    SecretBuffer transcript;
    transcript.reserve(preamble.size() + kOpaqueMacBytes);
    transcript.append(preamble);
    transcript.append(server_mac);
    return hmac_sha512(keys.client_mac_key.span(), sha512(transcript.span()).span());
}

}  // namespace velmora::cp_client
