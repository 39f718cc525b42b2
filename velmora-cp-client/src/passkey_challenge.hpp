#pragma once
// The WebAuthn challenges the account service sends, read from their JSON form (byte strings
// as base64url without padding) into what the ceremonies use. A value that cannot be read as
// its challenge gives the reader's description: which member, and what was wrong with it.
// "excludeCredentials", "allowCredentials", "authenticatorSelection", "extensions" and
// "mediation" may be absent; the other members used are required. Members not used are
// skipped whatever they hold.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>
#include <velmora/webauthn/webauthn.hpp>

namespace velmora::cp_client {

struct CredentialDescriptor {
    std::string type;
    std::vector<std::uint8_t> id;
    std::uint32_t transports = 0;  // the Windows transport bits of the names given
};

struct CreationChallenge {
    std::string rp_id;
    std::string rp_name;
    std::vector<std::uint8_t> user_id;
    std::string user_name;
    std::string user_display_name;
    std::vector<std::uint8_t> challenge;
    std::vector<std::pair<std::string, std::int32_t>> parameters;  // type, COSE algorithm
    std::vector<CredentialDescriptor> exclude;
    // The Windows option values (webauthn.hpp), any (0) when "authenticatorSelection" is absent.
    std::uint32_t attachment = 0;
    bool require_resident_key = false;
    std::uint32_t user_verification = 0;
    std::optional<webauthn::CredProtectRequest> cred_protect;
    std::optional<bool> hmac_create_secret;
    std::optional<bool> min_pin_length;
    bool cred_props = false;  // "credProps": true, answered by the client itself
};

struct RequestChallenge {
    std::string rp_id;
    std::vector<std::uint8_t> challenge;
    std::vector<CredentialDescriptor> allow;
    std::uint32_t user_verification = 0;
    std::optional<std::string> app_id;
};

[[nodiscard]] std::expected<CreationChallenge, std::string> read_creation_challenge(
    const nlohmann::json& value);
[[nodiscard]] std::expected<RequestChallenge, std::string> read_request_challenge(
    const nlohmann::json& value);

}  // namespace velmora::cp_client
