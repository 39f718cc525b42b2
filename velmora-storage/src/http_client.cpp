#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/http_status.hpp>

#include "curl_engine.hpp"
#include "curl_transfer.hpp"

namespace velmora::storage {

bool overflowed_body_into(const HttpError& error) {
    return error.kind == HttpErrorKind::BodyTooLarge && error.head &&
           is_success(error.head->status);
}

std::expected<HttpClient, HttpError> HttpClient::create(HttpClientOptions options) {
    if (options.request_timeout.count() <= 0 || options.connect_timeout.count() <= 0) {
        return std::unexpected(HttpError{HttpErrorKind::Build, "time-out non valido"});
    }
    if (!detail::ensure_curl_started()) {
        return std::unexpected(HttpError{HttpErrorKind::Build, "libcurl non disponibile"});
    }
    return HttpClient(std::move(options));
}

Task<HttpResult> HttpClient::send(const HttpRequest& request) const {
    std::expected<std::unique_ptr<detail::CurlTransfer>, HttpError> transfer =
        detail::CurlTransfer::prepare(request, options_);
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    detail::CurlEngine& engine = detail::CurlEngine::of(executor);
    co_return co_await engine.async_run(std::move(*transfer), executor, boost::asio::use_awaitable);
}

}  // namespace velmora::storage
