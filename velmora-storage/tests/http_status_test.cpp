/*
 * Checks how a status code is judged a success and turned into text, using codes on both sides of
 * each boundary.
 */
#include <gtest/gtest.h>

#include <velmora/storage/http_status.hpp>

namespace velmora::storage::http_status_test {
namespace {

TEST(HttpStatus, OnlyTwoHundredsAreSuccess) {
    for (const std::uint16_t status : {200, 201, 204, 207, 299}) EXPECT_TRUE(is_success(status));
    // 199 and 300 are the nearest codes outside the range.
    for (const std::uint16_t status : {0, 100, 199, 300, 301, 302, 304, 307, 308, 404, 500}) {
        EXPECT_FALSE(is_success(status)) << status;
    }
}

TEST(HttpStatus, TextIsCodeAndReasonPhrase) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(409), "409 Conflict");
    EXPECT_EQ(status_text(302), "302 Found");
    EXPECT_EQ(status_text(207), "207 Multi-Status");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    // A code without a known phrase still gives text, with a placeholder.
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace velmora::storage::http_status_test
