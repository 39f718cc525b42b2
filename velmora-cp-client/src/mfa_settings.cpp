/*
 * Sends the MFA settings requests of a CpClient and turns each reply into a typed result. The
 * calls go through call_endpoint with a session built from the client; transport failures are
 * passed on, while a 403 reply to a change becomes a StepUp value.
 */
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/mfa_settings.hpp>
#include <velmora/cp-client/service_failure.hpp>

namespace velmora::cp_client {

using storage::Result;

namespace {

constexpr std::uint16_t kStepUpStatus = 403;

EndpointSession session_of(const CpClient& client) {
    return {client.base_url(), client.token().get(), &client.http()};
}

// A 403 is a successful result with the flag set, not an error; another status that arrives here
// leaves it false.
Result<StepUp> step_up_of(const Result<EndpointReply>& reply) {
    if (!reply) return std::unexpected(reply.error());
    return StepUp{reply->status == kStepUpStatus};
}

}  // namespace

Task<Result<PasskeysResp>> list_passkeys(const CpClient& client) {
    Result<EndpointReply> reply =
        co_await call_endpoint(session_of(client), EndpointId::Passkeys, {});
    if (!reply) co_return std::unexpected(reply.error());
    JsonResult<PasskeysResp> answer = read_passkeys_resp(reply->body);
    if (!answer) co_return std::unexpected(store_error_text(kDecodeError));
    co_return std::move(*answer);
}

Task<Result<StepUp>> set_mfa_policy(const CpClient& client, MfaPolicy politica) {
    JsonResult<std::string> body = json_mfa_policy({politica});
    if (!body) co_return std::unexpected(store_error_text(kBuilderError));
    // Body and call are locals of the coroutine, so they last across the co_await.
    EndpointCall call{.json_body = *body};
    co_return step_up_of(co_await call_endpoint(session_of(client), EndpointId::MfaPolicy, call));
}

Task<Result<StepUp>> delete_passkey(const CpClient& client, std::string_view id) {
    EndpointCall call{.query_values = {id}};
    co_return step_up_of(
        co_await call_endpoint(session_of(client), EndpointId::PasskeyDelete, call));
}

}  // namespace velmora::cp_client
