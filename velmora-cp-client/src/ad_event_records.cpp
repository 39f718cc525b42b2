/*
 * Writes an ad event as one JSON object, adding schema, creative_id and kind in that order;
 * finish() gives the result.
 */
#include <velmora/cp-client/ad_event_records.hpp>
#include <velmora/cp-client/json_writer.hpp>

namespace velmora::cp_client {

JsonResult<std::string> json_ad_event(const AdEventReq& record) {
    JsonObjectWriter out;
    out.unsigned_number("schema", record.schema);
    out.string("creative_id", record.creative_id);
    out.string("kind", record.kind);
    return out.finish();
}

}  // namespace velmora::cp_client
