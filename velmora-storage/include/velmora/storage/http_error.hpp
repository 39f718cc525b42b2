#pragma once
// HttpError: why HttpClient produced no reply. The kinds are what callers decide on: a
// Timeout, a Connect failure or a Send failure mean the server could not be reached
// (storage_error_from_http turns them into Offline); the others are faults of the request or
// of the reply. The text is the client library's own description; it never holds a header
// value, a body or the credentials of a URL.
//
// A failure after the reply's status line and headers had arrived (the body broken off, over
// its limit or too slow) carries that head, so a caller can judge the status before the
// failure: a refused status is still a refusal, not an unreachable server.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <velmora/storage/http_header.hpp>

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

// The status line and headers of a reply whose body failed.
struct HttpReplyHead {
    std::uint16_t status = 0;
    std::string reason;
    std::vector<HttpHeader> headers;

    bool operator==(const HttpReplyHead&) const = default;
};

struct HttpError {
    HttpError() = default;
    HttpError(HttpErrorKind kind, std::string text, std::optional<HttpReplyHead> head = {})
        : kind(kind), text(std::move(text)), head(std::move(head)) {}

    HttpErrorKind kind = HttpErrorKind::Build;
    std::string text;
    std::optional<HttpReplyHead> head;  // set once the reply's head had arrived

    bool operator==(const HttpError&) const = default;
};

}  // namespace velmora::storage
