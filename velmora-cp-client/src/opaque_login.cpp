/*
 * Runs a password login over two HTTP round trips. opaque_login sends KE1, checks the server's KE2
 * against the password, then sends KE3 with an optional device secret, and outcome_of turns the
 * reply into a session or a second-factor step. The first failing step ends the coroutine with an
 * error, so KE3 goes out only after the client's own finish step has succeeded.
 */
#include <velmora/cp-client/control_plane_http_client.hpp>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/opaque_login.hpp>
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/cp-client/sign_in_records.hpp>
#include <velmora/storage/session_expiry.hpp>

namespace velmora::cp_client {

using storage::Result;
using storage::StorageError;

namespace {

StorageError opaque_failure(OpaqueError error) {
    return StorageError::backend(std::string(opaque_error_text(error)));
}

// The finish request's body holds KE3: the copies made for it are wiped once it is sent.
struct FinishBody {
    std::string json;
    ~FinishBody() { crypto::wipe_copy(json); }
};

Result<std::string> finish_body(const LoginStartResp& start, const LoginFinish& finish,
                                const crypto::LockedText* trusted_device_secret) {
    LoginFinishReq request{
        start.login_id, {finish.ke3.data(), finish.ke3.data() + kKe3Bytes}, std::nullopt};
    if (trusted_device_secret != nullptr) {
        request.segreto_dispositivo.emplace(trusted_device_secret->view());
    }
    JsonResult<std::string> body = json_login_finish(request);
    // Wiped before the result is checked, so this KE3 copy is cleared whether or not the JSON was
    // built.
    wipe_bytes(request.finalization);
    if (!body) return std::unexpected(store_error_text(kBuilderError));
    return std::move(*body);
}

Result<LoginOutcome> outcome_of(std::string_view base_url, LoginFinishResp answer,
                                const storage::HttpClient& http) {
    // A token wins over a ticket if the reply has both; a reply with neither ends in the error
    // below.
    if (answer.token) {
        // Earlier session state is reset before the new expiry is stored. A reply without
        // scade_epoch sets no expiry here.
        storage::reset_session_state();
        if (answer.scade_epoch) storage::set_session_expiry(*answer.scade_epoch);
        return LoginOutcome{
            LoginOutcome::Session{cp_client_new(base_url, std::move(*answer.token))}};
    }
    if (answer.mfa_ticket) {
        return LoginOutcome{
            LoginOutcome::MfaRequired{std::string(base_url), std::move(*answer.mfa_ticket), http}};
    }
    return std::unexpected(StorageError::backend(std::string(kLoginIncompleteText)));
}

}  // namespace

// The arguments are views or pointers, and password and trusted_device_secret are read after the
// first co_await, so the caller must keep their memory alive until the task finishes.
// trusted_device_secret may be null; the finish request then has no device secret.
Task<Result<LoginOutcome>> opaque_login(std::string_view base_url, std::string_view email,
                                        std::span<const std::uint8_t> password,
                                        const crypto::LockedText* trusted_device_secret,
                                        OpaqueLoginSeams seams) {
    const storage::HttpClient http = seams.http ? *seams.http : control_plane_http_client();
    // session points at the local http, which lives in the coroutine frame and so outlasts both
    // calls.
    const EndpointSession session{base_url, nullptr, &http};

    const OpaqueResult<OpaqueLoginClient> client =
        OpaqueLoginClient::start(password, seams.randomness());
    if (!client) co_return std::unexpected(opaque_failure(client.error()));

    const JsonResult<std::string> start_body =
        json_email_request({std::string(email), {client->ke1().begin(), client->ke1().end()}});
    if (!start_body) co_return std::unexpected(store_error_text(kBuilderError));
    const Result<EndpointReply> start_reply =
        co_await call_endpoint(session, EndpointId::LoginStart, {.json_body = *start_body});
    if (!start_reply) co_return std::unexpected(start_reply.error());
    const JsonResult<LoginStartResp> start = read_login_start_resp(start_reply->body);
    if (!start) co_return std::unexpected(store_error_text(kDecodeError));

    const OpaqueResult<Ke2> ke2 = read_ke2(start->response);
    if (!ke2) co_return std::unexpected(opaque_failure(ke2.error()));
    const OpaqueResult<LoginFinish> finish = client->finish(password, *ke2, seams.config);
    // One text covers every failure of finish, so the caller can't tell a wrong password from
    // another cause here.
    if (!finish) co_return std::unexpected(StorageError::backend(std::string(kLoginRefusedText)));

    Result<std::string> body = finish_body(*start, *finish, trusted_device_secret);
    if (!body) co_return std::unexpected(body.error());
    const FinishBody finish_json{std::move(*body)};
    Result<EndpointReply> finish_reply =
        co_await call_endpoint(session, EndpointId::LoginFinish, {.json_body = finish_json.json});
    if (!finish_reply) co_return std::unexpected(finish_reply.error());
    JsonResult<LoginFinishResp> answer = read_login_finish_resp(finish_reply->body);
    wipe_bytes(finish_reply->body);  // it carried the session token
    if (!answer) co_return std::unexpected(store_error_text(kDecodeError));
    co_return outcome_of(base_url, std::move(*answer), http);
}

}  // namespace velmora::cp_client
