#pragma once
// webdav_error_from_http: how the WebDAV back end reports a failure of its HTTP client.
// Offline (StorageRefusal::Unreachable) when the server could not be reached in time (a
// connect failure or a time-out); Backend carrying the client's text otherwise (a malformed
// address among them).

#include <velmora/storage/http_error.hpp>
#include <velmora/storage/storage_error.hpp>

namespace velmora::webdav {

[[nodiscard]] storage::StorageError webdav_error_from_http(const storage::HttpError& error);

}  // namespace velmora::webdav
