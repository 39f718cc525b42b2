/*
 * Runs a passkey sign-in through the Windows WebAuthn API and returns the assertion as JSON.
 * authenticate_passkey parses the challenge, checks it against the origin, builds the client data,
 * makes the call and then encodes the answer. A refused challenge or origin returns before the
 * owner window is created.
 */
#include <velmora/cp-client/passkey_ceremony.hpp>

#include "base64url.hpp"
#include "passkey_ceremony_steps.hpp"

namespace velmora::cp_client {
namespace {

namespace wa = webauthn;
using nlohmann::json;

json assertion_result(const wa::Assertion& assertion, std::span<const std::uint8_t> client_data,
                      bool app_id_used) {
    // One encoding serves both id and rawId. An empty user id becomes a null userHandle below
    // rather than an empty string.
    const std::string id = base64url_encode(assertion.credential_id);
    return {
        {"id", id},
        {"rawId", id},
        {"response",
         {{"authenticatorData", base64url_encode(assertion.authenticator_data)},
          {"clientDataJSON", base64url_encode(client_data)},
          {"signature", base64url_encode(assertion.signature)},
          {"userHandle",
           assertion.user_id.empty() ? json(nullptr) : json(base64url_encode(assertion.user_id))}}},
        {"extensions", {{"appid", app_id_used}, {"hmac_get_secret", nullptr}}},
        {"type", wa::kCredentialTypePublicKey},
    };
}

}  // namespace

PasskeyResult<json> authenticate_passkey(const json& challenge_value,
                                         std::string_view origin_text) {
    std::expected<RequestChallenge, std::string> challenge =
        read_request_challenge(challenge_value);
    if (!challenge) {
        return std::unexpected(PasskeyError{PasskeyErrorKind::InvalidChallenge, challenge.error()});
    }
    PasskeyResult<PasskeyOrigin> origin = ceremony_origin(
        origin_text, challenge->rp_id, challenge->challenge, challenge->user_verification);
    if (!origin) return std::unexpected(origin.error());

    // These exact bytes are handed to the call for hashing and returned as clientDataJSON; if the
    // two differed, the signature would not verify.
    const std::vector<std::uint8_t> client_data =
        client_data_json("webauthn.get", challenge->challenge, origin->serialised);
    // The entries point into challenge->allow, so challenge must stay unchanged until the call
    // returns.
    const std::vector<wa::CredentialEx> allow = windows_credentials(challenge->allow);
    bool app_id_used = false;
    wa::AuthenticatorGetAssertionOptions options;
    options.timeout_ms = kPasskeyTimeoutMs;
    options.user_verification = challenge->user_verification;
    options.allow_credential_list = allow;
    if (challenge->app_id) {
        options.u2f_app_id = *challenge->app_id;
        // The call reports through this pointer whether the app id was used; without an app id the
        // flag stays false.
        options.u2f_app_id_used = &app_id_used;
    }

    const OwnerWindowScope window;
    wa::Assertion* assertion = nullptr;
    const wa::Hresult got = wa::WebAuthNAuthenticatorGetAssertion(
        window.get(), challenge->rp_id, {client_data, wa::kHashAlgorithmSha256}, options,
        &assertion);
    // A success code with a null assertion also counts as a failure, since the pointer is
    // dereferenced below.
    if (got != wa::kSOk || assertion == nullptr) {
        PasskeyError failure = authenticator_error(wa::failure_of(got));
        if (got == wa::kNteNotFound) failure.fault = PasskeyFault::NoCredentialHere;
        return std::unexpected(std::move(failure));
    }
    // The fields are encoded into the JSON first, as the assertion's memory may not be read once
    // it is freed.
    json result = assertion_result(*assertion, client_data, app_id_used);
    wa::WebAuthNFreeAssertion(assertion);
    return result;
}

}  // namespace velmora::cp_client
