/*
 * Checks header lookup by name: letter case is ignored, and a missing name gives no value instead
 * of an empty one.
 */
#include <gtest/gtest.h>

#include <vector>
#include <velmora/storage/http_header.hpp>

namespace velmora::storage::http_header_test {
namespace {

TEST(FindHeader, ComparesNamesIgnoringCaseFirstMatchWins) {
    const std::vector<HttpHeader> headers = {
        {"Content-Type", "application/xml"}, {"ETag", "\"1\""}, {"etag", "\"2\""}};
    EXPECT_EQ(find_header(headers, "content-type"), "application/xml");
    // Both ETag entries match; the earlier one wins.
    EXPECT_EQ(find_header(headers, "ETAG"), "\"1\"");
    EXPECT_EQ(find_header(headers, "Retry-After"), std::nullopt);
}

}  // namespace
}  // namespace velmora::storage::http_header_test
