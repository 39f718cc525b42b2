/*
 * Reads device records from JSON, either as a whole response body or from a cursor already inside
 * one. The readers build on each other: the response holds a list, and the list reads its elements
 * with read_dispositivo_info.
 */
#include <velmora/cp-client/device_records.hpp>
#include <velmora/cp-client/json_record_reader.hpp>
#include <velmora/cp-client/json_value_reader.hpp>

namespace velmora::cp_client {
namespace {

JsonResult<DispositiviResp> dispositivi_resp(JsonCursor& in) {
    DispositiviResp out;
    const JsonField fields[] = {
        field("dispositivi", FieldPresence::Required, out.dispositivi, read_dispositivo_list),
    };
    return read_record(in, "DispositiviResp", fields, out);
}

}  // namespace

JsonResult<DispositiviResp> read_dispositivi_resp(std::span<const std::uint8_t> body) {
    return read_json_body_as(body, dispositivi_resp);
}

JsonResult<std::vector<DispositivoInfo>> read_dispositivo_list(JsonCursor& in) {
    return read_list(in, read_dispositivo_info);
}

JsonResult<DispositivoInfo> read_dispositivo_info(JsonCursor& in) {
    DispositivoInfo out;
    // In an object both scade and corrente may be missing. In the array form only a Defaulted tail
    // may be cut off: four elements are enough, three fail at scade.
    const JsonField fields[] = {
        field("id", FieldPresence::Required, out.id, read_string),
        field("nome", FieldPresence::Required, out.nome, read_string),
        field("creato", FieldPresence::Required, out.creato, read_u64),
        field("scade", FieldPresence::Optional, out.scade, read_optional_u64),
        field("corrente", FieldPresence::Defaulted, out.corrente, read_bool),
    };
    return read_record(in, "DispositivoInfo", fields, out);
}

}  // namespace velmora::cp_client
