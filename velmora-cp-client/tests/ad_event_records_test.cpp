/*
 * Pins the exact text of the ad event body, including its key order and the schema number that
 * callers do not pass.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/ad_event_records.hpp>

namespace velmora::cp_client::ad_event_records_test {
namespace {

TEST(AdEventRecords, WriterGivesTheExactBody) {
    EXPECT_EQ(json_ad_event({.creative_id = "cr-7", .kind = "impression"}),
              R"({"schema":1,"creative_id":"cr-7","kind":"impression"})");
}

}  // namespace
}  // namespace velmora::cp_client::ad_event_records_test
