#pragma once
// HttpError: why HttpClient produced no reply. The kinds are what callers decide on: a
// Timeout, a Connect failure or a Send failure mean the server could not be reached
// (storage_error_from_http turns them into Offline); the others are faults of the request or
// of the reply. The text is the client library's own description; it never holds a header
// value, a body or the credentials of a URL.

#include <cstdint>
#include <string>

namespace velmora::storage {

enum class HttpErrorKind : std::uint8_t {
    Build,         // the client or the request could not be formed (bad URL or scheme, options)
    Connect,       // name resolution, connection or TLS handshake (certificate checks) failed
    Timeout,       // the connect time-out or the whole-request time-out passed
    Send,          // the connection failed before the reply's status and headers were read
    Body,          // the connection failed while the reply's body was read
    BodyTooLarge,  // the reply's body went over the request's max_response_bytes
    Cancelled,     // the awaiting operation was cancelled; the transfer was dropped
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Build;
    std::string text;

    bool operator==(const HttpError&) const = default;
};

}  // namespace velmora::storage
