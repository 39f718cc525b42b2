#pragma once
// opaque_login: the password sign-in to the account service, one OPAQUE login in two
// exchanges ("/v1/login/start", "/v1/login/finish", no Authorization header), ending with a
// session or a request for a second factor.
//
// Both requests go over one new control_plane_http_client (20 s each) and take the plain
// status test: a 400 to 599, 401 included, is Backend with the status text; the session cells
// are neither read from the reply nor marked expired. A failure to send is Offline or Backend
// (storage_error_from_http); an answer that is not the expected record is Backend "error
// decoding response body". A client start that fails, or a KE2 that is not 320 bytes of valid
// elements, is Backend with the OPAQUE text (opaque_error.hpp); a finish that fails (above all
// a wrong password) is Backend "login fallito (password errata?)" and nothing more is sent.
//
// On a token: reset_session_state, then set_session_expiry with "scade_epoch" when given, and
// Session with a CpClient of its own (a ticket beside the token is dropped). On a ticket
// alone: MfaRequired with this sign-in's HTTP client and the cells untouched. On neither:
// Backend "risposta di login incompleta dal control-plane".
//
// The base address, e-mail, password and trusted-device secret are borrowed until the await
// completes; the caller may drop the call at any wait. The client state, KE3 and the keys are
// wiped whichever way the call ends, and the password, KE3 and the token never reach a text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/opaque_client.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::cp_client {

inline constexpr std::string_view kLoginRefusedText = kOpaqueInvalidLoginText;
inline constexpr std::string_view kLoginIncompleteText =
    "risposta di login incompleta dal control-plane";

struct LoginOutcome {
    struct Session {
        std::shared_ptr<CpClient> client;
    };
    struct MfaRequired {
        std::string base_url;
        std::string ticket;
        storage::HttpClient http;  // the sign-in's, for the second-factor requests
    };
    std::variant<Session, MfaRequired> value;
};

// What tests put in place of the real thing: an HTTP client with shorter time-outs, a cheaper
// stretch, fixed random draws.
struct OpaqueLoginSeams {
    std::optional<storage::HttpClient> http = {};
    OpaqueConfig config = {};
    std::function<ClientRandomness()> randomness = fresh_client_randomness;
};

[[nodiscard]] Task<storage::Result<LoginOutcome>> opaque_login(
    std::string_view base_url, std::string_view email, std::span<const std::uint8_t> password,
    const crypto::LockedText* trusted_device_secret, OpaqueLoginSeams seams = {});

}  // namespace velmora::cp_client
