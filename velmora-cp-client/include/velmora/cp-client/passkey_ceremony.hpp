#pragma once
// The two passkey ceremonies between the account service (the WebAuthn relying party) and the
// platform authenticator (platform/webauthn's Windows-shaped calls):
//
//   register_passkey      the "sfida" of "/v1/mfa/passkey/register/start" (creation options)
//                         to the new credential, sent as "credenziale";
//   authenticate_passkey  the "sfida" of "/v1/mfa/assert/start" (request options) to the
//                         assertion, sent as "asserzione".
//
// Each reads its challenge (InvalidChallenge with the reader's text when it cannot), parses
// the origin (parse_passkey_origin), checks that the relying-party id is the origin's host or
// a parent domain of it and that the challenge is not empty (InvalidChallenge otherwise), then
// calls the authenticator with a 60 s time-out, whatever the options ask, in front of an owner
// window made for the call and removed after it. The client data is compact JSON with
// "type", "challenge", "origin" (the serialised origin) and "tokenBinding": null, in that
// order. A cancelled call, or user verification required where none is available, gives
// AuthenticatorCancelled; any other failure AuthenticatorFailure with its name ("Internal").
// Nothing is sent to the service here and nothing is kept between calls.
//
// The result is a JSON value whose byte strings are base64url without padding; written into a
// request body its keys go in byte order, and clientDataJSON keeps its own order inside its
// bytes. Both calls block until the user has answered: run them on a blocking thread.

#include <nlohmann/json.hpp>
#include <string_view>
#include <velmora/cp-client/passkey_error.hpp>

namespace velmora::cp_client {

inline constexpr unsigned kPasskeyTimeoutMs = 60'000;

[[nodiscard]] PasskeyResult<nlohmann::json> register_passkey(const nlohmann::json& challenge,
                                                             std::string_view origin);

[[nodiscard]] PasskeyResult<nlohmann::json> authenticate_passkey(const nlohmann::json& challenge,
                                                                 std::string_view origin);

}  // namespace velmora::cp_client
