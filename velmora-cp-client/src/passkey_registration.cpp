/*
 * Runs one passkey registration through the Windows WebAuthn API and returns the new credential as
 * JSON, with byte strings in base64url. The challenge is read first and the origin is checked with
 * its values; the authenticator is called only after both succeed. The same client data bytes go
 * to the authenticator and into the result, because the attestation is bound to their SHA-256
 * hash. The API allocates the attestation, and it is freed here after the result is built.
 */
#include <velmora/cp-client/passkey_ceremony.hpp>

#include "base64url.hpp"
#include "passkey_ceremony_steps.hpp"

namespace velmora::cp_client {
namespace {

namespace wa = webauthn;
using nlohmann::json;

// The values are matched by position, so their order must follow the members of
// MakeCredentialExtensions.
wa::MakeCredentialExtensions extension_requests(const CreationChallenge& challenge) {
    return {challenge.cred_protect, challenge.hmac_create_secret, challenge.min_pin_length};
}

json extension_outputs(const wa::CredentialAttestation& attestation, bool cred_props) {
    json out = json::object();
    if (cred_props) out["credProps"] = {{"rk", attestation.resident_key}};
    // Outputs are copied only when reported, so a missing member means no answer, not false.
    const wa::MakeCredentialExtensionOutputs& reported = attestation.extensions;
    if (reported.hmac_secret) out["hmacSecret"] = *reported.hmac_secret;
    if (reported.cred_protect) out["credProtect"] = *reported.cred_protect;
    if (reported.min_pin_length) out["minPinLength"] = *reported.min_pin_length;
    return out;
}

json registration_result(const wa::CredentialAttestation& attestation,
                         std::span<const std::uint8_t> client_data, bool cred_props) {
    // JSON has no byte type, so id and rawId carry the same text.
    const std::string id = base64url_encode(attestation.credential_id);
    return {
        {"id", id},
        {"rawId", id},
        {"response",
         {{"attestationObject", base64url_encode(attestation.attestation_object)},
          {"clientDataJSON", base64url_encode(client_data)},
          {"transports", transport_names(attestation.used_transport)}}},
        {"type", wa::kCredentialTypePublicKey},
        {"extensions", extension_outputs(attestation, cred_props)},
    };
}

}  // namespace

PasskeyResult<json> register_passkey(const json& challenge_value, std::string_view origin_text) {
    std::expected<CreationChallenge, std::string> challenge =
        read_creation_challenge(challenge_value);
    if (!challenge) {
        return std::unexpected(PasskeyError{PasskeyErrorKind::InvalidChallenge, challenge.error()});
    }
    PasskeyResult<PasskeyOrigin> origin = ceremony_origin(
        origin_text, challenge->rp_id, challenge->challenge, challenge->user_verification);
    if (!origin) return std::unexpected(origin.error());

    // "webauthn.create" marks the data as a registration; a sign-in uses "webauthn.get", so one
    // cannot stand in for the other.
    const std::vector<std::uint8_t> client_data =
        client_data_json("webauthn.create", challenge->challenge, origin->serialised);
    std::vector<wa::CoseCredentialParameter> parameters;
    for (const auto& [type, algorithm] : challenge->parameters) {
        parameters.push_back({wa::kCredentialTypePublicKey, algorithm});
    }
    const std::vector<wa::CredentialEx> exclude = windows_credentials(challenge->exclude);
    wa::AuthenticatorMakeCredentialOptions options;
    options.timeout_ms = kPasskeyTimeoutMs;
    options.extensions = extension_requests(*challenge);
    options.authenticator_attachment = challenge->attachment;
    options.require_resident_key = challenge->require_resident_key;
    options.user_verification = challenge->user_verification;
    options.exclude_credential_list = exclude;

    // A named object, so that it outlasts the authenticator call that uses its window.
    const OwnerWindowScope window;
    wa::CredentialAttestation* attestation = nullptr;
    const wa::Hresult made = wa::WebAuthNAuthenticatorMakeCredential(
        window.get(), {challenge->rp_id, challenge->rp_name},
        {challenge->user_id, challenge->user_name, challenge->user_display_name}, parameters,
        {client_data, wa::kHashAlgorithmSha256}, options, &attestation);
    // A success code with a null attestation also counts as a failure, since the pointer is
    // dereferenced below.
    if (made != wa::kSOk || attestation == nullptr) {
        return std::unexpected(authenticator_error(wa::failure_of(made)));
    }
    // Must come before the free: the ID, attestation object and extension outputs are read from
    // the attestation.
    json result = registration_result(*attestation, client_data, challenge->cred_props);
    wa::WebAuthNFreeCredentialAttestation(attestation);
    return result;
}

}  // namespace velmora::cp_client
