/*
 * Converts the records of registration and sign-in between C++ and JSON. Each request has a
 * function that writes its fields with a JsonObjectWriter; each reply has a private function with
 * a field table and a public one that runs it over the body through read_json_body_as. A login_id
 * read from the start reply has its place again in the finish request, which ties the two
 * exchanges together.
 */
#include <velmora/cp-client/json_record_reader.hpp>
#include <velmora/cp-client/json_value_reader.hpp>
#include <velmora/cp-client/json_writer.hpp>
#include <velmora/cp-client/sign_in_records.hpp>

namespace velmora::cp_client {
namespace {

// The view points into the LockedText, so the optional passed in must stay alive and unchanged
// while the view is used. An absent secret gives nullopt, which stays distinct from a secret that
// is empty.
std::optional<std::string_view> secret_view(const std::optional<crypto::LockedText>& secret) {
    if (!secret) return std::nullopt;
    return secret->view();
}

JsonResult<RegisterStartResp> register_start_resp(JsonCursor& in) {
    RegisterStartResp out;
    const JsonField fields[] = {
        field("response", FieldPresence::Required, out.response, read_bytes),
    };
    return read_record(in, "RegisterStartResp", fields, out);
}

JsonResult<LoginStartResp> login_start_resp(JsonCursor& in) {
    LoginStartResp out;
    // Both are Required: without login_id or response the sign-in could not go on, so such a reply
    // is an error.
    const JsonField fields[] = {
        field("login_id", FieldPresence::Required, out.login_id, read_string),
        field("response", FieldPresence::Required, out.response, read_bytes),
    };
    return read_record(in, "LoginStartResp", fields, out);
}

// All fields are Defaulted, so a reply with only mfa_ticket can be read as well as one with a
// token. The caller must check which of them is set before using it.
JsonResult<LoginFinishResp> login_finish_resp(JsonCursor& in) {
    LoginFinishResp out;
    const JsonField fields[] = {
        field("token", FieldPresence::Defaulted, out.token, read_optional_secret),
        field("mfa_ticket", FieldPresence::Defaulted, out.mfa_ticket, read_optional_string),
        field("scade_epoch", FieldPresence::Defaulted, out.scade_epoch, read_optional_u64),
    };
    return read_record(in, "LoginFinishResp", fields, out);
}

}  // namespace

JsonResult<std::string> json_email_request(const OpaqueStartReq& record) {
    JsonObjectWriter out;
    out.string("email", record.email);
    // Binary fields go through bytes(), the counterpart of read_bytes in the tables above.
    out.bytes("request", record.request);
    return out.finish();
}

JsonResult<std::string> json_email_upload(const OpaqueUploadReq& record) {
    JsonObjectWriter out;
    out.string("email", record.email);
    out.bytes("upload", record.upload);
    return out.finish();
}

JsonResult<std::string> json_login_finish(const LoginFinishReq& record) {
    JsonObjectWriter out;
    out.string("login_id", record.login_id);
    out.bytes("finalization", record.finalization);
    // The record owns the secret for the whole call, so the view from secret_view stays valid
    // while it is written.
    out.optional_string("segreto_dispositivo", secret_view(record.segreto_dispositivo));
    return out.finish();
}

JsonResult<RegisterStartResp> read_register_start_resp(std::span<const std::uint8_t> body) {
    return read_json_body_as(body, register_start_resp);
}

JsonResult<LoginStartResp> read_login_start_resp(std::span<const std::uint8_t> body) {
    return read_json_body_as(body, login_start_resp);
}

JsonResult<LoginFinishResp> read_login_finish_resp(std::span<const std::uint8_t> body) {
    return read_json_body_as(body, login_finish_resp);
}

}  // namespace velmora::cp_client
