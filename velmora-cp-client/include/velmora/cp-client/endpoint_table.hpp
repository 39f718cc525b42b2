#pragma once
// The account service's API under "/v1/" as data: for each endpoint its method, path, query
// keys, whether the session token goes along, its status rule, its own time-out and whether
// it takes a JSON body. One routine, call_endpoint, runs any of them through the standard
// request sequence (service_request.hpp) and gives back the reply's status and raw body; the
// records written into the body and read out of it are the callers' business.
//
// The two assertion calls appear twice: in a sign-in (no token, refusal rule) and in a
// step-up by a signed-in user (token, session rule). "When signed in" endpoints carry the
// token when the call has a session; the error report and feedback then also take the session
// rule. Calling a token endpoint without a session, or with the wrong count of query values,
// is a fault of the caller (assert).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>
#include <velmora/cp-client/service_request.hpp>

namespace velmora::cp_client {

enum class EndpointId : std::uint8_t {
    RegisterStart,
    RegisterFinish,
    LoginStart,
    LoginFinish,
    PasswordStart,
    PasswordFinish,
    VerifyStatus,
    VerifyRequest,
    VerifyConfirm,
    MfaAssertStart,
    MfaAssertFinish,
    MfaAssertStartStepUp,
    MfaAssertFinishStepUp,
    PasskeyRegisterStart,
    PasskeyRegisterFinish,
    Passkeys,
    PasskeyDelete,
    MfaPolicy,
    Devices,
    DeviceDelete,
    Versione,
    Health,
    Ads,
    AdsAsset,
    AdsEvent,
    ErrorReport,
    Feedback,
};

enum class TokenRule : std::uint8_t { Never, Always, WhenSignedIn };

enum class EndpointStatus : std::uint8_t {
    Session,                // check_service_status
    Refusal,                // any status from 400 to 599 fails
    SessionWhenSignedIn,    // Session with a session, Refusal without
    RefusalBut409,          // 409 is an answer (the account exists); else Refusal
    SessionBut403,          // 403 is an answer (a fresh second factor is due); else Session
    CallerJudges,           // every reply is given back (the update check judges its own)
    AnyReply,               // any reply means reachable (the health probe)
};

struct Endpoint {
    EndpointId id;
    storage::HttpMethod method;
    std::string_view path;
    std::span<const std::string_view> query_keys;
    TokenRule token;
    EndpointStatus status;
    std::optional<std::chrono::milliseconds> timeout;
    bool json_body;
};

[[nodiscard]] std::span<const Endpoint> endpoint_table();
[[nodiscard]] const Endpoint& endpoint(EndpointId id);

// Where a call goes: a signed-in CpClient's address, token and client, or, without a session,
// the configured base address, no token and a control_plane_http_client().
struct EndpointSession {
    std::string_view base_url;
    const crypto::LockedText* token = nullptr;
    const storage::HttpClient* http = nullptr;
};

struct EndpointCall {
    std::vector<std::string_view> query_values = {};  // in the order of the query keys
    std::optional<std::string_view> json_body = {};   // the written record, for JSON endpoints
};

struct EndpointReply {
    std::uint16_t status = 0;
    std::vector<std::uint8_t> body;
};

// Borrows session and call until the await completes.
[[nodiscard]] Task<storage::Result<EndpointReply>> call_endpoint(EndpointSession session,
                                                                 EndpointId id,
                                                                 EndpointCall call);

}  // namespace velmora::cp_client
