/*
 * Plays the server's half of the OPAQUE exchange for tests. Registration evaluates the client's
 * blinded element and then splits its upload into a record. A login goes through respond, which
 * answers KE1 with KE2 and keeps the session key and the client MAC it expects, and then through
 * finish, which checks KE3 against that MAC. Registration and login both derive the OPRF key from
 * the setup and the credential identifier, so an account needs the same pair of them in both.
 */
#include <sodium.h>

#include <algorithm>
#include <string_view>
#include <velmora/cp-client/testing/opaque_server.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/types/text_bytes.hpp>

namespace velmora::cp_client::testing {

namespace {

// The client's OPRF key: DeriveKeyPair(Expand(oprf_seed, id || "OprfKey", 32),
// "OPAQUE-DeriveKeyPair").
OpaqueResult<OprfKeyPair> oprf_key_of(const ServerSetup& setup,
                                      std::span<const std::uint8_t> credential_identifier) {
    SecretBuffer info;
    constexpr std::string_view kLabel = "OprfKey";
    info.reserve(credential_identifier.size() + kLabel.size());
    info.append(credential_identifier);
    info.append(text_bytes(kLabel));
    SecretBytes<32> seed;
    // The key is derived again on each call instead of being stored, so one seed serves any number
    // of identifiers.
    hkdf_expand(setup.oprf_seed.span(), info.span(), seed.span());
    return oprf_derive_key_pair(seed.span(), text_bytes("OPAQUE-DeriveKeyPair"));
}

OpaqueResult<Element> evaluate(const ServerSetup& setup, std::span<const std::uint8_t> blinded,
                               std::span<const std::uint8_t> credential_identifier) {
    // The bytes come from the client, so they must decode as a group element before the secret key
    // is applied to them.
    const OpaqueResult<Element> element = decode_element(blinded);
    if (!element) return std::unexpected(element.error());
    const OpaqueResult<OprfKeyPair> key = oprf_key_of(setup, credential_identifier);
    if (!key) return std::unexpected(key.error());
    return oprf_blind_evaluate(key->secret, *element);
}

// DeriveDiffieHellmanKeyPair of a random seed; it fails only with odds of 2^-2000, and the seed
// is then drawn again.
OprfKeyPair random_key_pair() {
    SecretBytes<32> seed;
    for (;;) {
        crypto::random_bytes(seed.span());
        if (OpaqueResult<OprfKeyPair> keys = derive_dh_key_pair(seed.span()))
            return std::move(*keys);
    }
}

}  // namespace

// Both parts are drawn anew on each call, so a record registered under one setup does not work
// under another: the OPRF key and the server's key pair would both differ.
ServerSetup fresh_server_setup() {
    OpaqueKey seed;
    crypto::random_bytes(seed.span());
    return ServerSetup{std::move(seed), random_key_pair()};
}

// Gives a repeatable setup from fixed values. The public key is computed from the private one, so
// the two cannot disagree, and a private key that scalar_mult_base refuses gives its error.
OpaqueResult<ServerSetup> server_setup_of(std::span<const std::uint8_t, kOpaqueKeyBytes> oprf_seed,
                                          std::span<const std::uint8_t, kScalarBytes> private_key) {
    Scalar secret(private_key);
    const OpaqueResult<Element> public_key = scalar_mult_base(secret);
    if (!public_key) return std::unexpected(public_key.error());
    return ServerSetup{OpaqueKey(oprf_seed), OprfKeyPair{std::move(secret), *public_key}};
}

// The response is the evaluated element followed by the server's public key. A request of the
// wrong size is refused before any key is derived.
OpaqueResult<std::array<std::uint8_t, kRegistrationResponseBytes>> registration_response(
    const ServerSetup& setup, std::span<const std::uint8_t> request,
    std::span<const std::uint8_t> credential_identifier) {
    if (request.size() != kRegistrationRequestBytes) {
        return std::unexpected(OpaqueError::Serialization);
    }
    const OpaqueResult<Element> evaluated = evaluate(setup, request, credential_identifier);
    if (!evaluated) return std::unexpected(evaluated.error());
    std::array<std::uint8_t, kRegistrationResponseBytes> response;
    const auto out = std::copy(evaluated->begin(), evaluated->end(), response.begin());
    std::copy(setup.keys.public_key.begin(), setup.keys.public_key.end(), out);
    return response;
}

OpaqueResult<RegistrationRecord> read_registration_upload(std::span<const std::uint8_t> upload) {
    // The exact size is what keeps the fixed offsets below in range: public key, then masking key,
    // then envelope.
    if (upload.size() != kRegistrationUploadBytes) {
        return std::unexpected(OpaqueError::Serialization);
    }
    const OpaqueResult<Element> client_public_key = decode_element(upload.first(kElementBytes));
    if (!client_public_key) return std::unexpected(client_public_key.error());
    RegistrationRecord record{
        *client_public_key, OpaqueKey(upload.subspan(kElementBytes).first<kOpaqueKeyBytes>()), {}};
    std::copy_n(upload.begin() + kElementBytes + kOpaqueKeyBytes, kEnvelopeBytes,
                record.envelope.begin());
    return record;
}

// A record for an identifier that never registered, with which respond can still build a KE2 of
// the usual size. The secret half of the random key pair is dropped here.
RegistrationRecord fake_registration_record() {
    OpaqueKey masking_key;
    crypto::random_bytes(masking_key.span());
    return fake_registration_record(random_key_pair().public_key, masking_key.span());
}

RegistrationRecord fake_registration_record(
    const Element& client_public_key, std::span<const std::uint8_t, kOpaqueKeyBytes> masking_key) {
    return RegistrationRecord{client_public_key, OpaqueKey(masking_key), {}};
}

// Each login needs its own values, since a repeated keyshare seed would repeat the server's
// ephemeral key. respond takes them as an argument, so a test can also pass fixed ones.
ServerRandomness fresh_server_randomness() {
    ServerRandomness randomness;
    crypto::random_bytes(randomness.masking_nonce);
    crypto::random_bytes(randomness.server_nonce);
    crypto::random_bytes(randomness.keyshare_seed.span());
    return randomness;
}

OpaqueLoginServer::OpaqueLoginServer(const std::array<std::uint8_t, kKe2Bytes>& ke2,
                                     HandshakeKeys keys,
                                     SecretBytes<kOpaqueMacBytes> expected_client_mac)
    : ke2_(ke2), keys_(std::move(keys)), expected_client_mac_(std::move(expected_client_mac)) {}

OpaqueResult<OpaqueLoginServer> OpaqueLoginServer::respond(
    const ServerSetup& setup, const RegistrationRecord& record,
    std::span<const std::uint8_t> credential_identifier, std::span<const std::uint8_t> ke1,
    const OpaqueConfig& config, ServerRandomness randomness) {
    // KE1 begins with the blinded element and ends with the client's keyshare; first and last
    // below rely on this size check.
    if (ke1.size() != kKe1Bytes) return std::unexpected(OpaqueError::Internal);
    const OpaqueResult<Element> client_keyshare = decode_element(ke1.last(kElementBytes));
    if (!client_keyshare) return std::unexpected(client_keyshare.error());
    const OpaqueResult<Element> evaluated =
        evaluate(setup, ke1.first(kElementBytes), credential_identifier);
    if (!evaluated) return std::unexpected(evaluated.error());

    // The empty fields are filled in below in a fixed order: the preamble needs the masked
    // response and the keyshare, and the MAC covers the preamble.
    Ke2 ke2{*evaluated, randomness.masking_nonce, {}, randomness.server_nonce, {}, {}};
    auto out = std::copy(setup.keys.public_key.begin(), setup.keys.public_key.end(),
                         ke2.masked_response.begin());
    std::copy(record.envelope.begin(), record.envelope.end(), out);
    // The mask is applied in place, so it must come after both the public key and the envelope
    // have been copied in.
    apply_credential_mask(record.masking_key, ke2.masking_nonce, ke2.masked_response);
    const OpaqueResult<OprfKeyPair> keyshare = derive_dh_key_pair(randomness.keyshare_seed.span());
    if (!keyshare) return std::unexpected(keyshare.error());
    ke2.server_keyshare = keyshare->public_key;

    // The order of the three products is part of the protocol: ephemeral with ephemeral, server
    // static with client ephemeral, server ephemeral with client static. Another order would give
    // the client different keys.
    const OpaqueResult<SecretBuffer> ikm =
        diffie_hellman_ikm({{keyshare->secret, *client_keyshare},
                            {setup.keys.secret, *client_keyshare},
                            {keyshare->secret, record.client_public_key}});
    if (!ikm) return std::unexpected(ikm.error());
    const auto credential_response = credential_response_of(ke2);
    const SecretBuffer preamble = opaque_preamble(
        {config.context, identity_or_key(config.client_identity, record.client_public_key),
         ke1.first<kKe1Bytes>(), identity_or_key(config.server_identity, setup.keys.public_key),
         credential_response, ke2.server_nonce, ke2.server_keyshare});
    HandshakeKeys keys = derive_handshake_keys(ikm->span(), preamble.span());
    const auto mac = server_mac(keys, preamble.span());
    std::copy_n(mac.data(), kOpaqueMacBytes, ke2.server_mac.begin());
    // The client's MAC also covers the server's MAC, so it can only be computed once that one is
    // known.
    auto expected = client_mac(keys, preamble.span(), mac.span());
    return OpaqueLoginServer(write_ke2(ke2), std::move(keys), std::move(expected));
}

OpaqueResult<OpaqueKey> OpaqueLoginServer::finish(std::span<const std::uint8_t> ke3) const {
    // The size is tested first because crypto_verify_64 reads 64 bytes from each side, in constant
    // time. A wrong size and a wrong MAC give the same error.
    if (ke3.size() != kKe3Bytes || crypto_verify_64(expected_client_mac_.data(), ke3.data()) != 0) {
        return std::unexpected(OpaqueError::InvalidLogin);
    }
    return OpaqueKey(keys_.session_key.span());
}

}  // namespace velmora::cp_client::testing
