/*
 * Checks how each kind of HTTP client failure becomes a storage error. Timeout, Connect and Send
 * turn into offline, which drops the client's text; Build, Body, BodyTooLarge and Cancelled turn
 * into backend errors that keep it.
 */
#include <gtest/gtest.h>

#include <velmora/storage/storage_error_from_http.hpp>

namespace velmora::storage::storage_error_from_http_test {
namespace {

TEST(StorageErrorFromHttp, UnreachableServersAreOfflineEverythingElseBackend) {
    const struct {
        HttpErrorKind kind;
        StorageError expected;
    } cases[] = {
        {HttpErrorKind::Timeout, StorageError::offline()},
        {HttpErrorKind::Connect, StorageError::offline()},
        {HttpErrorKind::Send, StorageError::offline()},
        {HttpErrorKind::Build, StorageError::backend("testo del client")},
        {HttpErrorKind::Body, StorageError::backend("testo del client")},
        {HttpErrorKind::BodyTooLarge, StorageError::backend("testo del client")},
        {HttpErrorKind::Cancelled, StorageError::backend("testo del client")},
    };
    for (const auto& c : cases) {
        // The kind is printed as its number, which tells the failing row apart from others
        // expecting the same error.
        EXPECT_EQ(storage_error_from_http(HttpError{c.kind, "testo del client"}), c.expected)
            << static_cast<int>(c.kind);
    }
}

}  // namespace
}  // namespace velmora::storage::storage_error_from_http_test
