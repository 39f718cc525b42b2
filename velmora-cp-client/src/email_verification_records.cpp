/*
 * Writes the JSON bodies of the two email verification requests and reads the status reply.
 * Writing can fail as well as reading, so the writers also return a JsonResult.
 */
#include <velmora/cp-client/email_verification_records.hpp>
#include <velmora/cp-client/json_record_reader.hpp>
#include <velmora/cp-client/json_value_reader.hpp>
#include <velmora/cp-client/json_writer.hpp>

namespace velmora::cp_client {
namespace {

JsonResult<VerifyStatusResp> verify_status_resp(JsonCursor& in) {
    VerifyStatusResp out;
    // Required, so a reply without the field is an error and is not taken for an unverified
    // address.
    const JsonField fields[] = {
        field("verified", FieldPresence::Required, out.verified, read_bool),
    };
    return read_record(in, "VerifyStatusResp", fields, out);
}

}  // namespace

JsonResult<std::string> json_email(const VerifyRequestReq& record) {
    // The body is an object with this one member; finish gives the text or the error.
    JsonObjectWriter out;
    out.string("email", record.email);
    return out.finish();
}

JsonResult<std::string> json_code(const VerifyConfirmReq& record) {
    JsonObjectWriter out;
    out.string("code", record.code);
    return out.finish();
}

JsonResult<VerifyStatusResp> read_verify_status_resp(std::span<const std::uint8_t> body) {
    return read_json_body_as(body, verify_status_resp);
}

}  // namespace velmora::cp_client
