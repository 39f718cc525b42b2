/*
 * Checks how drive_failure turns a request label, an HTTP status and a reply body into a
 * StorageError. The tests compare whole errors, so the label, the status text and the quoted body
 * are fixed to the character.
 */
#include "drive_failure.hpp"

#include <gtest/gtest.h>

namespace velmora::gdrive::drive_failure_test {
namespace {

using storage::StorageError;

TEST(DriveFailureTest, RateLimitsPauseTwoSecondsAndOtherStatusesNameTheRequest) {
    // A 403 is expected to give this only when its JSON names a rate limit reason; a storage quota
    // reason, or RateLimitExceeded as bare text, gives a backend error.
    const StorageError limited = StorageError::rate_limited(std::chrono::seconds(2));
    const struct {
        std::uint16_t status;
        std::string_view body;
        StorageError error;
    } cases[] = {
        {429, "", limited},
        {403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})", limited},
        {403, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})", limited},
        {403, R"({"error":{"errors":[{"reason":"storageQuotaExceeded"}]}})",
         StorageError::backend(R"(download 1a: 403 Forbidden {"error":{"errors":[{"reason":)"
                               R"("storageQuotaExceeded"}]}})")},
        {403, "RateLimitExceeded",
         StorageError::backend("download 1a: 403 Forbidden RateLimitExceeded")},
        {500, "", StorageError::backend("download 1a: 500 Internal Server Error ")},
        {599, "x", StorageError::backend("download 1a: 599 <unknown status code> x")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drive_failure("download 1a", c.status, c.body), c.error) << c.status << c.body;
    }
}

TEST(DriveFailureTest, BodyIsQuotedUpToTwoHundredCharacters) {
    // The first è is the 200th character but fills bytes 200 and 201, so a cut counted in bytes
    // would split it.
    const std::string body = std::string(199, 'a') + "èèè";
    EXPECT_EQ(drive_failure("files.list", 502, body),
              StorageError::backend("files.list: 502 Bad Gateway " + std::string(199, 'a') + "è"));
}

}  // namespace
}  // namespace velmora::gdrive::drive_failure_test
