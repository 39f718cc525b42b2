#pragma once
// How S3 request failures become StorageError values.
//
// storage_error_from_s3: a request that got no answer. Offline (StorageRefusal::Unreachable)
// when the store could not be reached or the transfer broke off (connecting, TLS, the request
// time-out, sending, receiving the body); Backend with the HTTP client's text otherwise (a
// request that could not be formed, an answer over its size bound, a cancelled request).
//
// refused_status_error: an answer outside 2xx (3xx included: redirects are not followed), a
// Backend error whose text is a sentence of ours, classified by the status and the error code
// of the store's XML body:
//   403 InvalidAccessKeyId or SignatureDoesNotMatch  Credentials
//   403 AccessDenied naming Object Lock              Retained
//   403 otherwise                                    Permission
//   404 NoSuchBucket                                 BucketMissing
//   400 InvalidRequest naming the missing Object Lock configuration  ObjectLockMissing
//   otherwise, unclassified: "lo storage S3 ha risposto HTTP {status}" and " ({code})" when
//   the body names one.
// The store's body never reaches the text but its code; the code and the start of its message
// go to one diagnostic line (storage_diag_sink.hpp), "s3: HTTP {status} {code}: {message}",
// never its other elements (they name the access key and the signed request). The code and
// the message are quoted as every reply is (body_excerpt.hpp).

#include <velmora/storage/http_error.hpp>
#include <velmora/storage/http_response.hpp>
#include <velmora/storage/storage_error.hpp>

namespace velmora::s3 {

[[nodiscard]] storage::StorageError storage_error_from_s3(const storage::HttpError& error);

[[nodiscard]] storage::StorageError refused_status_error(const storage::HttpResponse& response);

}  // namespace velmora::s3
