#pragma once
// HttpClient: sends HTTP/1.1 requests (TLS for https) and reads their replies, without a thread
// per request: the transfers of each task runtime (Asio execution context) share one
// connection pool and are driven by that runtime's own reactor.
//
// Fixed behaviour: certificates and host names are always verified; redirects are never
// followed (a 3xx comes back as a reply); only http and https URLs are accepted. The options
// give the connect time-out and the time-out of a whole request, body included.
//
// A client is a small value holding its options; copies are independent and may be used from
// any thread. send() must be awaited on an Asio executor; the request (its body included) is
// borrowed until the await completes. Cancelling the awaiting operation (a cancellation slot,
// e.g. through awaitable operators) drops the transfer and completes with Cancelled.
// Any status is a reply, not an error: callers judge it with is_success.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <velmora/storage/http_error.hpp>
#include <velmora/storage/http_request.hpp>
#include <velmora/storage/http_response.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

struct HttpClientOptions {
    std::chrono::milliseconds request_timeout{30'000};
    std::chrono::milliseconds connect_timeout{10'000};
    // Tests only: trust the certificates of this PEM file instead of the system's store.
    std::optional<std::string> ca_bundle_path;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// For a request with body_into: whether the failure is a successful reply whose body went over
// that buffer.
[[nodiscard]] bool overflowed_body_into(const HttpError& error);

class HttpClient {
  public:
    // Build when the time-outs are not positive or the HTTP library cannot start.
    [[nodiscard]] static std::expected<HttpClient, HttpError> create(HttpClientOptions options);

    [[nodiscard]] Task<HttpResult> send(const HttpRequest& request) const;

    [[nodiscard]] const HttpClientOptions& options() const { return options_; }

  private:
    explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

    HttpClientOptions options_;
};

}  // namespace velmora::storage
