#pragma once
// The server side of OPAQUE-3DH with the client's configuration, for the fake account service
// and the tests: the registration response, the stored record, KE2 (also for an unknown
// client, from a fake record, so that it cannot be told apart) and the check of KE3.
//
// As on the client, the random draws come in ServerRandomness so the published vectors
// reproduce; every secret lives in SecretBytes. Received elements that are the identity are
// refused with IdentityElement, other bad bytes with Internal; a KE3 that does not match is
// InvalidLogin.

#include <array>
#include <cstdint>
#include <span>
#include <velmora/cp-client/opaque_client.hpp>

namespace velmora::cp_client::testing {

struct ServerSetup {
    OpaqueKey oprf_seed;
    OprfKeyPair keys;
};

[[nodiscard]] ServerSetup fresh_server_setup();
[[nodiscard]] OpaqueResult<ServerSetup> server_setup_of(
    std::span<const std::uint8_t, kOpaqueKeyBytes> oprf_seed,
    std::span<const std::uint8_t, kScalarBytes> private_key);

[[nodiscard]] OpaqueResult<std::array<std::uint8_t, kRegistrationResponseBytes>>
registration_response(const ServerSetup& setup, std::span<const std::uint8_t> request,
                      std::span<const std::uint8_t> credential_identifier);

struct RegistrationRecord {
    Element client_public_key;
    OpaqueKey masking_key;
    std::array<std::uint8_t, kEnvelopeBytes> envelope;
};

[[nodiscard]] OpaqueResult<RegistrationRecord> read_registration_upload(
    std::span<const std::uint8_t> upload);

// The record that stands in for an unknown client: a random public key and masking key and
// an envelope of zeros.
[[nodiscard]] RegistrationRecord fake_registration_record();
[[nodiscard]] RegistrationRecord fake_registration_record(
    const Element& client_public_key, std::span<const std::uint8_t, kOpaqueKeyBytes> masking_key);

struct ServerRandomness {
    OpaqueNonce masking_nonce;
    OpaqueNonce server_nonce;
    SecretBytes<32> keyshare_seed;  // the key share is DeriveDiffieHellmanKeyPair of it
};

[[nodiscard]] ServerRandomness fresh_server_randomness();

class OpaqueLoginServer {
  public:
    [[nodiscard]] static OpaqueResult<OpaqueLoginServer> respond(
        const ServerSetup& setup, const RegistrationRecord& record,
        std::span<const std::uint8_t> credential_identifier, std::span<const std::uint8_t> ke1,
        const OpaqueConfig& config, ServerRandomness randomness);

    [[nodiscard]] const std::array<std::uint8_t, kKe2Bytes>& ke2() const { return ke2_; }

    // The session key when KE3 is the client's MAC.
    [[nodiscard]] OpaqueResult<OpaqueKey> finish(std::span<const std::uint8_t> ke3) const;

  private:
    OpaqueLoginServer(const std::array<std::uint8_t, kKe2Bytes>& ke2, HandshakeKeys keys,
                      SecretBytes<kOpaqueMacBytes> expected_client_mac);

    std::array<std::uint8_t, kKe2Bytes> ke2_;
    HandshakeKeys keys_;
    SecretBytes<kOpaqueMacBytes> expected_client_mac_;
};

}  // namespace velmora::cp_client::testing
