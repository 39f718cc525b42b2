#include "s3_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::s3::s3_error_test {
namespace {

using storage::HttpErrorKind;
using storage::StorageError;

TEST(StorageErrorFromS3Test, TransferFailuresAreOfflineAndTheRestBackend) {
    const struct {
        HttpErrorKind kind;
        StorageError expected;
    } cases[] = {
        {HttpErrorKind::Connect, StorageError::offline()},
        {HttpErrorKind::Timeout, StorageError::offline()},
        {HttpErrorKind::Send, StorageError::offline()},
        {HttpErrorKind::Body, StorageError::offline()},
        {HttpErrorKind::Build, StorageError::backend("testo del client")},
        {HttpErrorKind::BodyTooLarge, StorageError::backend("testo del client")},
        {HttpErrorKind::Cancelled, StorageError::backend("testo del client")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage_error_from_s3({c.kind, "testo del client"}), c.expected)
            << static_cast<int>(c.kind);
    }
}

TEST(RefusedStatusErrorTest, QuotesTheStatusAndTheStartOfTheBody) {
    storage::HttpResponse response;
    response.status = 403;
    const std::string body = "<Error><Code>AccessDenied</Code></Error>";
    response.body.assign(body.begin(), body.end());
    EXPECT_EQ(refused_status_error(response).message(),
              "backend: Got HTTP 403 with content '" + body + "'");

    response.status = 301;
    const std::string long_body(150, 'x');
    std::string text = long_body;
    for (std::size_t i = 0; i < 100; ++i) text += "è";
    response.body.assign(text.begin(), text.end());
    std::string quoted = long_body;
    for (std::size_t i = 0; i < 50; ++i) quoted += "è";
    EXPECT_EQ(refused_status_error(response),
              StorageError::backend("Got HTTP 301 with content '" + quoted + "'"));
}

}  // namespace
}  // namespace velmora::s3::s3_error_test
