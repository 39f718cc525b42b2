#pragma once
// The client side of OPAQUE-3DH with the sign-in's configuration (opaque_protocol.hpp):
// registration (request 32 bytes, response 64, upload 192) and login (KE1 96, KE2 320, KE3 64).
//
// Each run's random draws come in a ClientRandomness, so the published vectors reproduce;
// fresh_client_randomness draws them from the system's secure source (a blind that is zero is
// drawn again; the login's key share comes from DeriveKeyPair of a random seed). The password is
// borrowed for each call; the state kept between the two steps (the blind, the key share's
// secret) and every key derived lives in SecretBytes, wiped whichever way the run ends.
//
// Failures: a received element that is the identity is IdentityElement; a message of another
// size or bytes that are no element are Internal (a registration response of another size is
// Serialization); a finish whose envelope or server MAC does not check out is InvalidLogin.

#include <array>
#include <cstdint>
#include <span>
#include <velmora/cp-client/opaque_protocol.hpp>

namespace velmora::cp_client {

struct ClientRandomness {
    Scalar blind;
    OpaqueNonce nonce;              // the envelope nonce (registration) or the client nonce (login)
    SecretBytes<32> keyshare_seed;  // login only: the key share is DeriveDiffieHellmanKeyPair of it
};

[[nodiscard]] ClientRandomness fresh_client_randomness();

struct RegistrationUpload {
    std::array<std::uint8_t, kRegistrationUploadBytes> upload;
    OpaqueKey export_key;
};

class OpaqueRegistrationClient {
  public:
    [[nodiscard]] static OpaqueResult<OpaqueRegistrationClient> start(
        std::span<const std::uint8_t> password, ClientRandomness randomness);

    [[nodiscard]] const std::array<std::uint8_t, kRegistrationRequestBytes>& request() const {
        return request_;
    }

    [[nodiscard]] OpaqueResult<RegistrationUpload> finish(std::span<const std::uint8_t> password,
                                                          std::span<const std::uint8_t> response,
                                                          const OpaqueConfig& config) const;

  private:
    OpaqueRegistrationClient(Scalar blind, const OpaqueNonce& envelope_nonce,
                             const Element& request);

    Scalar blind_;
    OpaqueNonce envelope_nonce_;
    std::array<std::uint8_t, kRegistrationRequestBytes> request_;
};

// KE2 as read off the wire: its two elements decoded, the rest as bytes.
struct Ke2 {
    Element evaluated;
    OpaqueNonce masking_nonce;
    std::array<std::uint8_t, kMaskedResponseBytes> masked_response;
    OpaqueNonce server_nonce;
    Element server_keyshare;
    std::array<std::uint8_t, kOpaqueMacBytes> server_mac;
};

[[nodiscard]] OpaqueResult<Ke2> read_ke2(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::array<std::uint8_t, kKe2Bytes> write_ke2(const Ke2& ke2);
// The first 192 bytes of KE2, as the preamble takes them.
[[nodiscard]] std::array<std::uint8_t, kCredentialResponseBytes> credential_response_of(
    const Ke2& ke2);

struct LoginFinish {
    SecretBytes<kKe3Bytes> ke3;
    OpaqueKey session_key;
    OpaqueKey export_key;
};

class OpaqueLoginClient {
  public:
    [[nodiscard]] static OpaqueResult<OpaqueLoginClient> start(
        std::span<const std::uint8_t> password, ClientRandomness randomness);

    [[nodiscard]] const std::array<std::uint8_t, kKe1Bytes>& ke1() const { return ke1_; }

    [[nodiscard]] OpaqueResult<LoginFinish> finish(std::span<const std::uint8_t> password,
                                                   const Ke2& ke2,
                                                   const OpaqueConfig& config) const;

  private:
    OpaqueLoginClient(Scalar blind, Scalar keyshare_secret,
                      const std::array<std::uint8_t, kKe1Bytes>& ke1);

    Scalar blind_;
    Scalar keyshare_secret_;
    std::array<std::uint8_t, kKe1Bytes> ke1_;
};

}  // namespace velmora::cp_client
