/*
 * Converts passkey records between JSON and C++ types. Each record reader ties JSON member names
 * to the fields of a local object and hands that table to read_record; the two body readers pass
 * such a reader to read_json_body_as. The list reader serves the "passkey" member of one response
 * and reads its elements with read_passkey_info.
 */
#include <velmora/cp-client/json_record_reader.hpp>
#include <velmora/cp-client/json_value_reader.hpp>
#include <velmora/cp-client/json_writer.hpp>
#include <velmora/cp-client/passkey_records.hpp>

namespace velmora::cp_client {
namespace {

JsonResult<PasskeyRegisterStartResp> passkey_register_start_resp(JsonCursor& in) {
    PasskeyRegisterStartResp out;
    // The fields are tied to this object's members, so out must be declared first and be the same
    // object that read_record receives.
    const JsonField fields[] = {
        field("sfida", FieldPresence::Required, out.sfida, read_json_value),
    };
    return read_record(in, "PasskeyRegisterStartResp", fields, out);
}

JsonResult<PasskeysResp> passkeys_resp(JsonCursor& in) {
    PasskeysResp out;
    const JsonField fields[] = {
        field("passkey", FieldPresence::Required, out.passkey, read_passkey_list),
        field("politica", FieldPresence::Required, out.politica, read_mfa_policy),
    };
    return read_record(in, "PasskeysResp", fields, out);
}

}  // namespace

JsonResult<std::string> json_passkey_add(const PasskeyRegisterFinishReq& record) {
    JsonObjectWriter out;
    out.string("nome", record.nome);
    // Goes in as a JSON value, where nome is written as a string.
    out.json_value("credenziale", record.credenziale);
    // A failure while writing can reach the caller only through this result.
    return out.finish();
}

JsonResult<PasskeyRegisterStartResp> read_passkey_register_start_resp(
    std::span<const std::uint8_t> body) {
    return read_json_body_as(body, passkey_register_start_resp);
}

JsonResult<PasskeysResp> read_passkeys_resp(std::span<const std::uint8_t> body) {
    return read_json_body_as(body, passkeys_resp);
}

JsonResult<std::vector<PasskeyInfo>> read_passkey_list(JsonCursor& in) {
    return read_list(in, read_passkey_info);
}

JsonResult<PasskeyInfo> read_passkey_info(JsonCursor& in) {
    PasskeyInfo out;
    const JsonField fields[] = {
        field("id", FieldPresence::Required, out.id, read_string),
        field("nome", FieldPresence::Required, out.nome, read_string),
        field("creata", FieldPresence::Required, out.creata, read_u64),
    };
    return read_record(in, "PasskeyInfo", fields, out);
}

}  // namespace velmora::cp_client
