/*
 * Converts the records of the second sign-in factor between C++ and JSON. Requests are written
 * field by field with a JsonObjectWriter. Replies go through read_json_body_as, which is given the
 * private function for the record; that function ties JSON names to the members of a local record
 * in a table and lets read_record fill it.
 */
#include <velmora/cp-client/json_record_reader.hpp>
#include <velmora/cp-client/json_value_reader.hpp>
#include <velmora/cp-client/json_writer.hpp>
#include <velmora/cp-client/second_factor_records.hpp>

namespace velmora::cp_client {
namespace {

JsonResult<MfaAssertStartResp> mfa_assert_start_resp(JsonCursor& in) {
    MfaAssertStartResp out;
    // The entries refer to members of out, so out is declared before the table and returned
    // through read_record.
    const JsonField fields[] = {
        field("ticket", FieldPresence::Required, out.ticket, read_string),
        field("sfida", FieldPresence::Required, out.sfida, read_json_value),
    };
    return read_record(in, "MfaAssertStartResp", fields, out);
}

// No field is Required here, so a reply without a token can still be read; the caller has to look
// at what came.
JsonResult<MfaAssertFinishResp> mfa_assert_finish_resp(JsonCursor& in) {
    MfaAssertFinishResp out;
    const JsonField fields[] = {
        field("token", FieldPresence::Defaulted, out.token, read_optional_secret),
        field("segreto_dispositivo", FieldPresence::Defaulted, out.segreto_dispositivo,
              read_optional_secret),
        field("scade_epoch", FieldPresence::Defaulted, out.scade_epoch, read_optional_u64),
    };
    return read_record(in, "MfaAssertFinishResp", fields, out);
}

}  // namespace

JsonResult<std::string> json_ticket(const MfaAssertStartReq& record) {
    JsonObjectWriter out;
    out.optional_string("ticket", record.ticket);
    return out.finish();
}

JsonResult<std::string> json_mfa_assert_finish(const MfaAssertFinishReq& record) {
    JsonObjectWriter out;
    out.string("ticket", record.ticket);
    // Written as a JSON value, not as a string like the fields around it.
    out.json_value("asserzione", record.asserzione);
    out.string("nome_dispositivo", record.nome_dispositivo);
    return out.finish();
}

JsonResult<MfaAssertStartResp> read_mfa_assert_start_resp(std::span<const std::uint8_t> body) {
    return read_json_body_as(body, mfa_assert_start_resp);
}

JsonResult<MfaAssertFinishResp> read_mfa_assert_finish_resp(std::span<const std::uint8_t> body) {
    return read_json_body_as(body, mfa_assert_finish_resp);
}

}  // namespace velmora::cp_client
