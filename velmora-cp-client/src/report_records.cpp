/*
 * Turns a diagnostic report and a feedback record into JSON object text. Both functions feed the
 * record's fields one after the other to a JsonObjectWriter and return the result of finish(), the
 * one place where an error can reach the caller.
 */
#include <velmora/cp-client/json_writer.hpp>
#include <velmora/cp-client/report_records.hpp>

namespace velmora::cp_client {

JsonResult<std::string> json_diag_report(const DiagReport& record) {
    JsonObjectWriter out;
    out.unsigned_number("schema", record.schema);
    out.string("app_version", record.app_version);
    out.string("os", record.os);
    out.string("arch", record.arch);
    out.string("build", record.build);
    out.unsigned_number("ts", record.ts);
    out.string("install_id", record.install_id);
    out.string("incident_id", record.incident_id);
    out.string("commit", record.commit);
    out.string_list("lines", record.lines);
    return out.finish();
}

// Same scheme as json_diag_report; the rating is written as it stands, with no range check here.
JsonResult<std::string> json_feedback(const FeedbackReq& record) {
    JsonObjectWriter out;
    out.unsigned_number("schema", record.schema);
    out.string("app_version", record.app_version);
    out.unsigned_number("rating", record.rating);
    out.unsigned_number("ts", record.ts);
    out.string("install_id", record.install_id);
    out.string("incident_id", record.incident_id);
    return out.finish();
}

}  // namespace velmora::cp_client
