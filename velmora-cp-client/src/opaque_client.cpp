/*
 * Runs the client's side of OPAQUE registration and login on byte strings, leaving the sending to
 * the caller. In both, start blinds the password and keeps the blind, and finish needs the same
 * password together with the server's answer. Registration derives the client's keys and builds an
 * upload with a tag over the envelope; login derives them again from the masked answer, checks
 * that tag and then the server's MAC before it gives out a key. read_ke2 and write_ke2 convert the
 * server's login answer between bytes and parts.
 */
#include <sodium.h>

#include <algorithm>
#include <velmora/cp-client/opaque_client.hpp>
#include <velmora/crypto/random.hpp>

namespace velmora::cp_client {

namespace {

// Does no bounds check: `from` must hold at least offset + N bytes, which read_ke2 ensures by
// testing the total size first.
template <std::size_t N>
void copy_at(std::span<const std::uint8_t> from, std::size_t offset,
             std::array<std::uint8_t, N>& to) {
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, to.begin());
}

// The server's public key and the envelope, unmasked, with the keys the envelope yields.
struct RecoveredCredentials {
    Element server_public_key;
    EnvelopeKeys keys;
};

// Follows the same derivation as OpaqueRegistrationClient::finish, from OPRF output to randomized
// password to masking and envelope keys. A different password leads to different keys, which shows
// as an undecodable public key or a tag mismatch; both give InvalidLogin.
OpaqueResult<RecoveredCredentials> recover_credentials(std::span<const std::uint8_t> password,
                                                       const Scalar& blind, const Ke2& ke2,
                                                       const OpaqueConfig& config) {
    const auto oprf_output = oprf_finalize(password, blind, ke2.evaluated);
    if (!oprf_output) return std::unexpected(oprf_output.error());
    const auto rwd = randomized_password(oprf_output->span(), config.ksf);
    if (!rwd) return std::unexpected(rwd.error());
    // Unmasked in a copy, since the transcript later needs the masked form in ke2. The opened
    // bytes are the server's public key, the envelope nonce and the envelope tag, in that order.
    SecretBytes<kMaskedResponseBytes> opened(ke2.masked_response);
    apply_credential_mask(masking_key_of(*rwd), ke2.masking_nonce, opened.span());

    const auto server_public_key = decode_element(opened.span().first<kElementBytes>());
    // Under a wrong password these bytes are noise that may not form a group element, so the
    // decoding error is reported as a failed login.
    if (!server_public_key) return std::unexpected(OpaqueError::InvalidLogin);
    OpaqueNonce envelope_nonce;
    std::copy_n(opened.data() + kElementBytes, kOpaqueNonceBytes, envelope_nonce.begin());
    auto keys = envelope_keys(*rwd, envelope_nonce);
    if (!keys) return std::unexpected(keys.error());
    // The tag covers both identities, so the config must give the same ones as at registration, or
    // even the right password is refused.
    const auto expected =
        envelope_tag(keys->auth_key, envelope_nonce, *server_public_key,
                     identity_or_key(config.server_identity, *server_public_key),
                     identity_or_key(config.client_identity, keys->client_keys.public_key));
    // Compares 64 bytes in constant time, so the duration doesn't tell how much of the tag
    // matched.
    if (crypto_verify_64(expected.data(), opened.data() + kElementBytes + kOpaqueNonceBytes) != 0) {
        return std::unexpected(OpaqueError::InvalidLogin);
    }
    return RecoveredCredentials{*server_public_key, std::move(*keys)};
}

}  // namespace

ClientRandomness fresh_client_randomness() {
    // The blind must not be zero, because finishing the OPRF has to invert it.
    ClientRandomness randomness{random_nonzero_scalar(), {}, {}};
    crypto::random_bytes(randomness.nonce);
    crypto::random_bytes(randomness.keyshare_seed.span());
    return randomness;
}

OpaqueRegistrationClient::OpaqueRegistrationClient(Scalar blind, const OpaqueNonce& envelope_nonce,
                                                   const Element& request)
    : blind_(std::move(blind)), envelope_nonce_(envelope_nonce), request_(request) {}

// Here the nonce becomes the envelope's nonce and keyshare_seed goes unused. The blind is moved
// into the client only after oprf_blind has read it.
OpaqueResult<OpaqueRegistrationClient> OpaqueRegistrationClient::start(
    std::span<const std::uint8_t> password, ClientRandomness randomness) {
    const OpaqueResult<Element> blinded = oprf_blind(password, randomness.blind);
    if (!blinded) return std::unexpected(blinded.error());
    return OpaqueRegistrationClient(std::move(randomness.blind), randomness.nonce, *blinded);
}

OpaqueResult<RegistrationUpload> OpaqueRegistrationClient::finish(
    std::span<const std::uint8_t> password, std::span<const std::uint8_t> response,
    const OpaqueConfig& config) const {
    // The slices below rely on this size: the evaluated element comes first and the server's
    // public key is the whole remainder.
    if (response.size() != kRegistrationResponseBytes) {
        return std::unexpected(OpaqueError::Serialization);
    }
    const auto evaluated = decode_element(response.first(kElementBytes));
    if (!evaluated) return std::unexpected(evaluated.error());
    const auto server_public_key = decode_element(response.subspan(kElementBytes));
    if (!server_public_key) return std::unexpected(server_public_key.error());

    // From here to the tag the steps and their inputs must match recover_credentials, or a later
    // login can't reproduce the keys.
    const auto oprf_output = oprf_finalize(password, blind_, *evaluated);
    if (!oprf_output) return std::unexpected(oprf_output.error());
    const auto rwd = randomized_password(oprf_output->span(), config.ksf);
    if (!rwd) return std::unexpected(rwd.error());
    auto keys = envelope_keys(*rwd, envelope_nonce_);
    if (!keys) return std::unexpected(keys.error());
    const Element& client_public_key = keys->client_keys.public_key;
    const auto tag = envelope_tag(keys->auth_key, envelope_nonce_, *server_public_key,
                                  identity_or_key(config.server_identity, *server_public_key),
                                  identity_or_key(config.client_identity, client_public_key));

    // Only export_key is moved out of `keys`, so client_public_key, a reference into it, is still
    // good for the copy below.
    RegistrationUpload result{{}, std::move(keys->export_key)};
    // The upload is the client's public key, the masking key, the envelope nonce and the tag,
    // without gaps.
    auto out = result.upload.begin();
    out = std::copy(client_public_key.begin(), client_public_key.end(), out);
    const OpaqueKey masking_key = masking_key_of(*rwd);
    out = std::copy_n(masking_key.data(), kOpaqueKeyBytes, out);
    out = std::copy(envelope_nonce_.begin(), envelope_nonce_.end(), out);
    std::copy_n(tag.data(), kOpaqueMacBytes, out);
    return result;
}

// Walks the answer with a running offset: evaluated element, masking nonce, masked response,
// server nonce, server keyshare, server MAC. The offset must grow by each part's size, and
// write_ke2 has to keep the same order. Both group elements are decoded here, so a malformed one
// is refused before any key is derived.
OpaqueResult<Ke2> read_ke2(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kKe2Bytes) return std::unexpected(OpaqueError::Internal);
    Ke2 ke2;
    const auto evaluated = decode_element(bytes.first(kElementBytes));
    if (!evaluated) return std::unexpected(evaluated.error());
    ke2.evaluated = *evaluated;
    std::size_t offset = kElementBytes;
    copy_at(bytes, offset, ke2.masking_nonce);
    offset += kOpaqueNonceBytes;
    copy_at(bytes, offset, ke2.masked_response);
    offset += kMaskedResponseBytes;
    copy_at(bytes, offset, ke2.server_nonce);
    offset += kOpaqueNonceBytes;
    const auto keyshare = decode_element(bytes.subspan(offset, kElementBytes));
    if (!keyshare) return std::unexpected(keyshare.error());
    ke2.server_keyshare = *keyshare;
    offset += kElementBytes;
    copy_at(bytes, offset, ke2.server_mac);
    return ke2;
}

// The leading three parts of the answer, split off from write_ke2 because
// OpaqueLoginClient::finish puts the same bytes into the preamble.
std::array<std::uint8_t, kCredentialResponseBytes> credential_response_of(const Ke2& ke2) {
    std::array<std::uint8_t, kCredentialResponseBytes> bytes;
    auto out = std::copy(ke2.evaluated.begin(), ke2.evaluated.end(), bytes.begin());
    out = std::copy(ke2.masking_nonce.begin(), ke2.masking_nonce.end(), out);
    std::copy(ke2.masked_response.begin(), ke2.masked_response.end(), out);
    return bytes;
}

std::array<std::uint8_t, kKe2Bytes> write_ke2(const Ke2& ke2) {
    std::array<std::uint8_t, kKe2Bytes> bytes;
    const auto head = credential_response_of(ke2);
    auto out = std::copy(head.begin(), head.end(), bytes.begin());
    out = std::copy(ke2.server_nonce.begin(), ke2.server_nonce.end(), out);
    out = std::copy(ke2.server_keyshare.begin(), ke2.server_keyshare.end(), out);
    std::copy(ke2.server_mac.begin(), ke2.server_mac.end(), out);
    return bytes;
}

OpaqueLoginClient::OpaqueLoginClient(Scalar blind, Scalar keyshare_secret,
                                     const std::array<std::uint8_t, kKe1Bytes>& ke1)
    : blind_(std::move(blind)), keyshare_secret_(std::move(keyshare_secret)), ke1_(ke1) {}

OpaqueResult<OpaqueLoginClient> OpaqueLoginClient::start(std::span<const std::uint8_t> password,
                                                         ClientRandomness randomness) {
    const OpaqueResult<Element> blinded = oprf_blind(password, randomness.blind);
    if (!blinded) return std::unexpected(blinded.error());
    OpaqueResult<OprfKeyPair> keyshare = derive_dh_key_pair(randomness.keyshare_seed.span());
    if (!keyshare) return std::unexpected(keyshare.error());
    // The first message is the blinded element, the nonce and the public keyshare. The client
    // keeps it whole, since finish must put the very bytes sent into the preamble.
    std::array<std::uint8_t, kKe1Bytes> ke1;
    auto out = std::copy(blinded->begin(), blinded->end(), ke1.begin());
    out = std::copy(randomness.nonce.begin(), randomness.nonce.end(), out);
    std::copy(keyshare->public_key.begin(), keyshare->public_key.end(), out);
    return OpaqueLoginClient(std::move(randomness.blind), std::move(keyshare->secret), ke1);
}

OpaqueResult<LoginFinish> OpaqueLoginClient::finish(std::span<const std::uint8_t> password,
                                                    const Ke2& ke2,
                                                    const OpaqueConfig& config) const {
    auto credentials = recover_credentials(password, blind_, ke2, config);
    if (!credentials) return std::unexpected(credentials.error());
    const OprfKeyPair& client_keys = credentials->keys.client_keys;
    // Combines own ephemeral with server ephemeral, own ephemeral with server static, and own
    // static with server ephemeral. The protocol fixes this order; swapping two would give other
    // keys than the server's.
    const auto ikm = diffie_hellman_ikm({{keyshare_secret_, ke2.server_keyshare},
                                         {keyshare_secret_, credentials->server_public_key},
                                         {client_keys.secret, ke2.server_keyshare}});
    if (!ikm) return std::unexpected(OpaqueError::InvalidLogin);

    const auto credential_response = credential_response_of(ke2);
    // The preamble binds the handshake keys to the context, both identities and the messages
    // exchanged, so a change to one of them makes the MAC check below fail.
    const SecretBuffer preamble = opaque_preamble(
        {config.context, identity_or_key(config.client_identity, client_keys.public_key), ke1_,
         identity_or_key(config.server_identity, credentials->server_public_key),
         credential_response, ke2.server_nonce, ke2.server_keyshare});
    HandshakeKeys keys = derive_handshake_keys(ikm->span(), preamble.span());
    const auto expected_server_mac = server_mac(keys, preamble.span());
    // Shows that the server derived the same keys; no session or export key leaves before this
    // holds.
    if (crypto_verify_64(expected_server_mac.data(), ke2.server_mac.data()) != 0) {
        return std::unexpected(OpaqueError::InvalidLogin);
    }
    // Braces evaluate from left to right, so client_mac reads `keys` before session_key is moved
    // out of it.
    return LoginFinish{client_mac(keys, preamble.span(), expected_server_mac.span()),
                       std::move(keys.session_key), std::move(credentials->keys.export_key)};
}

}  // namespace velmora::cp_client
