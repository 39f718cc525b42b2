#include "s3_error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/storage/testing/diag_capture.hpp>

namespace velmora::s3::s3_error_test {
namespace {

using storage::HttpErrorKind;
using storage::StorageError;

TEST(StorageErrorFromS3Test, TransferFailuresAreOfflineAndTheRestBackend) {
    const struct {
        HttpErrorKind kind;
        StorageError expected;
    } cases[] = {
        {HttpErrorKind::Connect, StorageError::unreachable()},
        {HttpErrorKind::Timeout, StorageError::unreachable()},
        {HttpErrorKind::Send, StorageError::unreachable()},
        {HttpErrorKind::Body, StorageError::unreachable()},
        {HttpErrorKind::Build, StorageError::backend("testo del client")},
        {HttpErrorKind::BodyTooLarge, StorageError::backend("testo del client")},
        {HttpErrorKind::Cancelled, StorageError::backend("testo del client")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage_error_from_s3({c.kind, "testo del client"}), c.expected)
            << static_cast<int>(c.kind);
    }
}

storage::HttpResponse answer(std::uint16_t status, std::string_view body) {
    storage::HttpResponse response;
    response.status = status;
    response.body.assign(body.begin(), body.end());
    return response;
}

std::string error_body(std::string_view code, std::string_view message) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>{}</Code><Message>{}</Message>"
        "<AWSAccessKeyId>AKIACHIAVE</AWSAccessKeyId><StringToSign>firmato</StringToSign>"
        "</Error>",
        code, message);
}

TEST(RefusedStatusErrorTest, TheStatusAndTheCodeTellTheRefusalAndTheBodyStaysOut) {
    using storage::StorageRefusal;
    const struct {
        std::uint16_t status;
        std::string body;
        StorageError expected;
    } cases[] = {
        {403, error_body("InvalidAccessKeyId", "The AWS Access Key Id does not exist"),
         StorageError::refused(StorageRefusal::Credentials,
                               "chiavi di accesso S3 rifiutate: controlla access key e secret")},
        {403, error_body("SignatureDoesNotMatch", "The request signature we calculated"),
         StorageError::refused(StorageRefusal::Credentials,
                               "chiavi di accesso S3 rifiutate: controlla access key e secret")},
        {403, error_body("AccessDenied", "Access Denied because object protected by object lock."),
         StorageError::refused(
             StorageRefusal::Retained,
             "l'oggetto è protetto da Object Lock fino alla sua data di conservazione")},
        {403, error_body("AccessDenied", "Access Denied"),
         StorageError::refused(StorageRefusal::Permission,
                               "l'account S3 non ha il permesso per questa operazione")},
        {403, "",
         StorageError::refused(StorageRefusal::Permission,
                               "l'account S3 non ha il permesso per questa operazione")},
        {404, error_body("NoSuchBucket", "The specified bucket does not exist"),
         StorageError::refused(StorageRefusal::BucketMissing, "il bucket S3 non esiste")},
        {400, error_body("InvalidRequest", "Bucket is missing ObjectLockConfiguration"),
         StorageError::refused(StorageRefusal::ObjectLockMissing,
                               "il bucket S3 non ha Object Lock attivo")},
        {400, error_body("InvalidRequest", "Bucket is missing Object Lock Configuration"),
         StorageError::refused(StorageRefusal::ObjectLockMissing,
                               "il bucket S3 non ha Object Lock attivo")},
        {400, error_body("InvalidRequest", "Missing required header for this request"),
         StorageError::backend("lo storage S3 ha risposto HTTP 400 (InvalidRequest)")},
        {500, error_body("InternalError", "We encountered an internal error"),
         StorageError::backend("lo storage S3 ha risposto HTTP 500 (InternalError)")},
        {301, "spostato altrove", StorageError::backend("lo storage S3 ha risposto HTTP 301")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refused_status_error(answer(c.status, c.body)), c.expected)
            << c.status << " " << c.body;
    }
}

TEST(RefusedStatusErrorTest, TheLogGetsTheCodeAndTheMessageOnly) {
    storage::testing::DiagCapture& capture = storage::testing::DiagCapture::installed();
    capture.clear();
    const std::string long_message(300, 'm');
    static_cast<void>(refused_status_error(
        answer(403, error_body("SignatureDoesNotMatch", "The signature " + long_message))));
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"s3: HTTP 403 SignatureDoesNotMatch: The signature " +
                                       std::string(200 - 14, 'm')});
}

TEST(RefusedStatusErrorTest, TheCodeIsQuotedAsEveryReplyIs) {
    storage::testing::DiagCapture& capture = storage::testing::DiagCapture::installed();
    const std::string fffd = "\uFFFD";
    const struct {
        std::string_view name;
        std::string code;
        std::string quoted;
    } cases[] = {
        {"a code of 10 kB", std::string(10'000, 'C'), std::string(200, 'C')},
        {"a code not UTF-8", "Rotto\xFF\xC3", "Rotto" + fffd + fffd},
    };
    for (const auto& c : cases) {
        capture.clear();
        EXPECT_EQ(refused_status_error(answer(500, error_body(c.code, "guasto"))),
                  StorageError::backend("lo storage S3 ha risposto HTTP 500 (" + c.quoted + ")"))
            << c.name;
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{"s3: HTTP 500 " + c.quoted + ": guasto"})
            << c.name;
    }
}

}  // namespace
}  // namespace velmora::s3::s3_error_test
