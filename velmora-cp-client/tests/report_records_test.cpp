/*
 * Pins the exact JSON of the diagnostic report and feedback bodies, so a change in key order,
 * number format or escaping fails here, and checks that text which is not UTF-8 is refused.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/report_records.hpp>

namespace velmora::cp_client::report_records_test {
namespace {

TEST(ReportRecords, WritersGiveTheExactBodies) {
    const DiagReport report{
        .app_version = "0.50.9",
        .os = "linux",
        .arch = "x86_64",
        .build = "release",
        .ts = 1700000000,
        .install_id = "i-1",
        .incident_id = "9f3a00c2d1e4b507",
        .commit = "f5baa83",
        .lines = {"[12:00] avvio: versione=0.50.9", "riga \"due\""},
    };
    EXPECT_EQ(json_diag_report(report),
              R"({"schema":1,"app_version":"0.50.9","os":"linux","arch":"x86_64",)"
              R"("build":"release","ts":1700000000,"install_id":"i-1",)"
              R"("incident_id":"9f3a00c2d1e4b507","commit":"f5baa83",)"
              R"("lines":["[12:00] avvio: versione=0.50.9","riga \"due\""]})");
    // An empty record still writes its keys, with "", 0 and [] as values. The schema is 1 although
    // the caller sets none.
    EXPECT_EQ(json_diag_report({}),
              R"({"schema":1,"app_version":"","os":"","arch":"","build":"","ts":0,)"
              R"("install_id":"","incident_id":"","commit":"","lines":[]})");

    const FeedbackReq feedback{
        .app_version = "0.50.9",
        .rating = 5,
        .ts = 1700000000,
        .install_id = "i-1",
        .incident_id = "9f3a00c2d1e4b507",
    };
    EXPECT_EQ(json_feedback(feedback),
              R"({"schema":1,"app_version":"0.50.9","rating":5,"ts":1700000000,)"
              R"("install_id":"i-1","incident_id":"9f3a00c2d1e4b507"})");
}

TEST(ReportRecords, AReportLineThatIsNotUtf8RefusesTheReport) {
    DiagReport report;
    // \xE2\x82 are the first two bytes of a three-byte character, as when a line is cut at a byte
    // limit. One such line refuses the whole report, although "ok" is valid.
    report.lines = {"ok", "cut \xE2\x82"};
    EXPECT_FALSE(json_diag_report(report).has_value());
}

}  // namespace
}  // namespace velmora::cp_client::report_records_test
