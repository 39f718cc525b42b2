/*
 * Keeps the fixed facts of the service's endpoints in one compile-time table and sends calls
 * according to it. call_endpoint finds the row by its id, checks the caller's arguments against
 * it, fills a ServiceRequest, lets apply_status choose how the reply's status is judged, and
 * awaits the transport. Lookup is by index, so the rows must stand in the order of the
 * enumerators. A call that does not fit its row is a programming error, caught by an assertion and
 * not reported as a StorageError.
 */
#include <array>
#include <cassert>
#include <velmora/cp-client/endpoint_table.hpp>

namespace velmora::cp_client {

using namespace std::chrono_literals;
using storage::HttpMethod;
using storage::Result;

namespace {

constexpr std::array<std::string_view, 1> kIdQuery = {"id"};
// Callers give their values in this same order: call_endpoint pairs names and values by position
// and compares only their number.
constexpr std::array<std::string_view, 3> kAdsQuery = {"locale", "platform", "slots"};
constexpr std::chrono::milliseconds kShortCall = 5s;
constexpr std::chrono::milliseconds kHealthProbe = 3s;

// In the order of EndpointId. The enumerators are named bare only in here: a using-declaration
// at namespace scope would reach the files built in the same batch.
constexpr auto endpoint_list() {
    using enum EndpointId;
    using enum TokenRule;
    using enum EndpointStatus;
    // A new row goes at its enumerator's position; elsewhere it would shift the rows after it away
    // from their ids. The two mfa/assert paths appear twice: the plain rows send no token, while
    // the StepUp rows demand one and judge the status as a session's.
    return std::array{
        Endpoint{
            RegisterStart, HttpMethod::Post, "/v1/register/start", {}, Never, Refusal, {}, true},
        Endpoint{RegisterFinish,
                 HttpMethod::Post,
                 "/v1/register/finish",
                 {},
                 Never,
                 RefusalBut409,
                 {},
                 true},
        Endpoint{LoginStart, HttpMethod::Post, "/v1/login/start", {}, Never, Refusal, {}, true},
        Endpoint{LoginFinish, HttpMethod::Post, "/v1/login/finish", {}, Never, Refusal, {}, true},
        Endpoint{
            PasswordStart, HttpMethod::Post, "/v1/password/start", {}, Always, Session, {}, true},
        Endpoint{
            PasswordFinish, HttpMethod::Post, "/v1/password/finish", {}, Always, Session, {}, true},
        Endpoint{
            VerifyStatus, HttpMethod::Get, "/v1/verify/status", {}, Always, Session, {}, false},
        Endpoint{
            VerifyRequest, HttpMethod::Post, "/v1/verify/request", {}, Always, Session, {}, true},
        Endpoint{
            VerifyConfirm, HttpMethod::Post, "/v1/verify/confirm", {}, Always, Session, {}, true},
        Endpoint{
            MfaAssertStart, HttpMethod::Post, "/v1/mfa/assert/start", {}, Never, Refusal, {}, true},
        Endpoint{MfaAssertFinish,
                 HttpMethod::Post,
                 "/v1/mfa/assert/finish",
                 {},
                 Never,
                 Refusal,
                 {},
                 true},
        Endpoint{MfaAssertStartStepUp,
                 HttpMethod::Post,
                 "/v1/mfa/assert/start",
                 {},
                 Always,
                 Session,
                 {},
                 true},
        Endpoint{MfaAssertFinishStepUp,
                 HttpMethod::Post,
                 "/v1/mfa/assert/finish",
                 {},
                 Always,
                 Session,
                 {},
                 true},
        Endpoint{PasskeyRegisterStart,
                 HttpMethod::Post,
                 "/v1/mfa/passkey/register/start",
                 {},
                 Always,
                 Session,
                 {},
                 false},
        Endpoint{PasskeyRegisterFinish,
                 HttpMethod::Post,
                 "/v1/mfa/passkey/register/finish",
                 {},
                 Always,
                 Session,
                 {},
                 true},
        Endpoint{Passkeys, HttpMethod::Get, "/v1/mfa/passkeys", {}, Always, Session, {}, false},
        Endpoint{PasskeyDelete,
                 HttpMethod::Delete,
                 "/v1/mfa/passkey",
                 kIdQuery,
                 Always,
                 SessionBut403,
                 {},
                 false},
        Endpoint{MfaPolicy, HttpMethod::Put, "/v1/mfa/policy", {}, Always, SessionBut403, {}, true},
        Endpoint{Devices, HttpMethod::Get, "/v1/mfa/devices", {}, Always, Session, {}, false},
        Endpoint{DeviceDelete,
                 HttpMethod::Delete,
                 "/v1/mfa/device",
                 kIdQuery,
                 Always,
                 Session,
                 {},
                 false},
        Endpoint{
            Versione, HttpMethod::Get, "/v1/versione", {}, Never, CallerJudges, kShortCall, false},
        Endpoint{Health, HttpMethod::Get, "/v1/health", {}, Never, AnyReply, kHealthProbe, false},
        Endpoint{Ads, HttpMethod::Get, "/v1/ads", kAdsQuery, WhenSignedIn, Refusal, kShortCall,
                 false},
        Endpoint{AdsAsset, HttpMethod::Get, "/v1/ads/asset", kIdQuery, Never, Refusal, kShortCall,
                 false},
        Endpoint{AdsEvent, HttpMethod::Post, "/v1/ads/event", {}, Never, Refusal, kShortCall, true},
        Endpoint{ErrorReport,
                 HttpMethod::Post,
                 "/v1/error-report",
                 {},
                 WhenSignedIn,
                 SessionWhenSignedIn,
                 {},
                 true},
        Endpoint{Feedback,
                 HttpMethod::Post,
                 "/v1/feedback",
                 {},
                 WhenSignedIn,
                 SessionWhenSignedIn,
                 {},
                 true},
    };
}

// Built at compile time, so the table is ready before any dynamic initialisation, and references
// into it stay valid for the whole run.
constexpr auto kEndpoints = endpoint_list();

// Translates a row's status entry into the request's rule, in two cases with one status singled
// out in answer_status: RegisterFinish gives Refusal with 409, PasskeyDelete gives Session with
// 403.
void apply_status(EndpointStatus status, bool signed_in, ServiceRequest& request) {
    using enum EndpointStatus;
    switch (status) {
        case Session:
            request.status_rule = StatusRule::Session;
            return;
        case Refusal:
            request.status_rule = StatusRule::Refusal;
            return;
        // The one case that depends on the caller: without a token there is no session to judge,
        // so a signed-out Feedback call falls under Refusal.
        case SessionWhenSignedIn:
            request.status_rule = signed_in ? StatusRule::Session : StatusRule::Refusal;
            return;
        case RefusalBut409:
            request.status_rule = StatusRule::Refusal;
            request.answer_status = 409;
            return;
        case SessionBut403:
            request.status_rule = StatusRule::Session;
            request.answer_status = 403;
            return;
        // Both end in StatusRule::None, which leaves the status in the EndpointReply for the
        // caller to interpret.
        case CallerJudges:
        case AnyReply:
            request.status_rule = StatusRule::None;
            return;
    }
}

}  // namespace

std::span<const Endpoint> endpoint_table() {
    return kEndpoints;
}

const Endpoint& endpoint(EndpointId id) {
    // The enumerator's number is the index; the assertion below notices a table out of step with
    // the enum.
    const Endpoint& found = kEndpoints[static_cast<std::size_t>(id)];
    assert(found.id == id);
    return found;
}

// The parameters are taken by value because the coroutine can outlive the expression that called
// it: the copies live in its frame. The token and HTTP client that session points to must still
// outlive the task.
Task<Result<EndpointReply>> call_endpoint(EndpointSession session, EndpointId id,
                                          EndpointCall call) {
    const Endpoint& row = endpoint(id);
    assert(call.query_values.size() == row.query_keys.size());
    // The match goes both ways: a body given to a row without one is as wrong as a missing body.
    assert(call.json_body.has_value() == row.json_body);
    const bool signed_in = session.token != nullptr;
    // Only Always insists on a token. WhenSignedIn works with or without one, and Never ignores
    // it.
    assert(row.token != TokenRule::Always || signed_in);

    ServiceRequest request{.method = row.method, .path = row.path, .timeout = row.timeout};
    for (std::size_t i = 0; i < row.query_keys.size(); ++i) {
        request.query.push_back({row.query_keys[i], call.query_values[i]});
    }
    if (call.json_body) {
        // A view of the text inside call, not a copy, so call must stay unchanged until the reply
        // has arrived.
        request.body = {reinterpret_cast<const std::uint8_t*>(call.json_body->data()),
                        call.json_body->size()};
        request.content_type = "application/json";
    }
    // signed_in tells whether the session has a token, not whether this row sends it. The two
    // agree where it counts, since the SessionWhenSignedIn rows are also WhenSignedIn.
    apply_status(row.status, signed_in, request);
    // A Never row withholds the token even from a signed-in session, so a health probe does not
    // carry it.
    const ServiceTarget target{
        session.base_url, row.token == TokenRule::Never ? nullptr : session.token, session.http};
    Result<storage::HttpResponse> reply = co_await send_service_request(target, request);
    if (!reply) co_return std::unexpected(reply.error());
    // The status goes along with the body because some rows leave its meaning to the caller.
    co_return EndpointReply{reply->status, std::move(reply->body)};
}

}  // namespace velmora::cp_client
