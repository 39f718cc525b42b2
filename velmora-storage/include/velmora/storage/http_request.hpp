#pragma once
// HttpRequest: one request for HttpClient, described in full so that a retry can send it again
// unchanged, or rebuild it with fresh headers (signing back ends compute their own).
//
// The URL is sent as given: its path and query must already be percent-encoded
// (percent_encoding.hpp), and only http and https are accepted. Headers are sent in order,
// exactly as given; the client adds only what the protocol needs (Host, Content-Length) and
// never a Content-Type. The body is borrowed: it must stay alive until the send completes.
// A reply body longer than max_response_bytes fails the request with BodyTooLarge. A request
// with its own timeout runs under it in place of the client's whole-request time-out.
// A request with body_into has a successful (2xx) reply's body written there rather than into
// the reply's body, the reply telling how many bytes (body_written); a longer one fails the
// request with BodyTooLarge. Other replies keep their body as usual. The buffer is borrowed
// like the request's body, and a retry sent again writes it anew from its start.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/http_header.hpp>

namespace velmora::storage {

enum class HttpMethod : std::uint8_t { Get, Head, Put, Post, Delete, Mkcol, Propfind };

// The method as written on the request line: "GET", "MKCOL", ...
[[nodiscard]] std::string_view method_name(HttpMethod method);

inline constexpr std::size_t kDefaultMaxResponseBytes = std::size_t{16} << 20;

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<HttpHeader> headers;
    std::span<const std::uint8_t> body;
    std::size_t max_response_bytes = kDefaultMaxResponseBytes;
    std::optional<std::chrono::milliseconds> timeout;  // must be positive when set
    std::optional<std::span<std::uint8_t>> body_into;
};

}  // namespace velmora::storage
