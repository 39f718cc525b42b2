#pragma once
// How S3 request failures become StorageError values.
//
// storage_error_from_s3: a request that got no answer. Offline when the store could not be
// reached or the transfer broke off (connecting, TLS, the request time-out, sending, receiving
// the body); Backend with the HTTP client's text otherwise (a request that could not be
// formed, an answer over its size bound, a cancelled request).
//
// refused_status_error: an answer outside 2xx (3xx included: redirects are not followed),
// Backend "Got HTTP {status} with content '{body}'" with the decimal status and at most the
// first 200 characters of the body.

#include <velmora/storage/http_error.hpp>
#include <velmora/storage/http_response.hpp>
#include <velmora/storage/storage_error.hpp>

namespace velmora::s3 {

[[nodiscard]] storage::StorageError storage_error_from_s3(const storage::HttpError& error);

[[nodiscard]] storage::StorageError refused_status_error(const storage::HttpResponse& response);

}  // namespace velmora::s3
