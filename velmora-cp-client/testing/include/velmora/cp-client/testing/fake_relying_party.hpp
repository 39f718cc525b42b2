#pragma once
// FakeRelyingParty: the account service's WebAuthn relying party, as the fake service runs it.
// It hands out creation and request options with a fresh random challenge each, and verifies
// what comes back the way a server must: the client data (type, the challenge it gave out,
// the expected origin), the "none" attestation object and its authenticator data (relying-party
// id hash, user present, the attested Ed25519 COSE key), and for an assertion the signature over
// the authenticator data and the client data's SHA-256 under the stored key, with a counter
// that must grow. A challenge answers once.
//
// Not thread-safe on its own: the fake service calls it under its lock.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::cp_client::testing {

struct StoredPasskey {
    std::string id;  // base64url of the credential id
    std::string nome;
    std::uint64_t creata = 0;
    std::vector<std::uint8_t> public_key;
    std::uint32_t sign_count = 0;
};

class FakeRelyingParty {
  public:
    FakeRelyingParty(std::string rp_id, std::string origin);

    [[nodiscard]] const std::string& rp_id() const { return rp_id_; }

    // {"publicKey": PublicKeyCredentialCreationOptions}
    [[nodiscard]] nlohmann::json creation_options();
    [[nodiscard]] std::expected<void, std::string> finish_registration(
        const nlohmann::json& credential, std::string nome);

    // {"publicKey": PublicKeyCredentialRequestOptions} naming every stored passkey.
    [[nodiscard]] nlohmann::json request_options();
    [[nodiscard]] std::expected<void, std::string> finish_assertion(
        const nlohmann::json& assertion);

    [[nodiscard]] const std::vector<StoredPasskey>& passkeys() const { return passkeys_; }
    bool remove(const std::string& id);

  private:
    std::string rp_id_;
    std::string origin_;
    std::optional<std::string> creation_challenge_;  // base64url, until answered
    std::optional<std::string> request_challenge_;
    std::vector<StoredPasskey> passkeys_;
};

}  // namespace velmora::cp_client::testing
