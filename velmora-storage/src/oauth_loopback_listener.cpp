#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <velmora/storage/body_excerpt.hpp>
#include <velmora/storage/oauth_loopback_listener.hpp>

#include "query_string.hpp"

namespace velmora::storage {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

// A browser may open a connection and send nothing on it (a preconnect); it must not hold up
// the redirect that comes on another one.
constexpr std::chrono::seconds kRequestReadLimit{3};

constexpr std::string_view kDonePage =
    "<!doctype html><meta charset=\"utf-8\"><title>Velmora</title>"
    "<p>Autorizzazione completata: puoi chiudere questa finestra.</p>";
constexpr std::string_view kFailedPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Velmora</title>"
    "<p>Autorizzazione non riuscita: torna a Velmora e riprova.</p>";
constexpr std::string_view kRefusedPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Velmora</title>"
    "<p>Richiesta non valida.</p>";

// What one redirect request decided: nothing (keep waiting), or the end of the wait.
using RedirectOutcome = std::optional<Result<crypto::LockedText>>;

struct Judgement {
    http::status status;
    std::string_view page;
    RedirectOutcome outcome;
};

Judgement judge(const http::request<http::empty_body>& request, std::string_view expected_state) {
    const std::string_view target = request.target();
    if (request.method() != http::verb::get || target_path(target) != "/") {
        return {http::status::not_found, kRefusedPage, std::nullopt};
    }
    if (query_value(target, "state") != expected_state) {
        return {http::status::bad_request, kRefusedPage, std::nullopt};
    }
    if (std::optional<std::string> code = query_value(target, "code"); code && !code->empty()) {
        crypto::LockedText locked(*code);
        crypto::wipe_copy(*code);
        return {http::status::ok, kDonePage, Result<crypto::LockedText>(std::move(locked))};
    }
    const std::string error = query_value(target, "error").value_or("risposta senza codice");
    return {http::status::ok, kFailedPage,
            Result<crypto::LockedText>(std::unexpected(StorageError::backend(
                fmt::format("autorizzazione non concessa: {}", body_excerpt(error)))))};
}

Task<RedirectOutcome> serve_connection(tcp::socket socket, std::string_view expected_state) {
    boost::beast::tcp_stream stream(std::move(socket));
    stream.expires_after(kRequestReadLimit);
    boost::beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    const auto [read_error, read_bytes] =
        co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    (void)read_bytes;
    if (read_error) co_return std::nullopt;
    Judgement judgement = judge(request, expected_state);
    http::response<http::string_body> response(judgement.status, request.version());
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(false);
    response.body() = judgement.page;
    response.prepare_payload();
    const auto [write_error, written] =
        co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    (void)write_error;
    (void)written;
    co_return std::move(judgement.outcome);
}

StorageError ended_waiting(const boost::system::error_code& error) {
    if (error == asio::error::operation_aborted) {
        return StorageError::backend("attesa dell'autorizzazione annullata");
    }
    return StorageError::backend("attesa dell'autorizzazione interrotta: " + error.message());
}

}  // namespace

Result<OAuthLoopbackListener> OAuthLoopbackListener::open(asio::any_io_executor executor,
                                                          std::uint16_t port) {
    tcp::acceptor acceptor(executor);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        return std::unexpected(StorageError::backend(
            fmt::format("porta {} per il ritorno dall'autorizzazione non disponibile: {}", port,
                        error.message())));
    }
    return OAuthLoopbackListener(std::move(acceptor));
}

std::uint16_t OAuthLoopbackListener::port() const {
    return acceptor_.local_endpoint().port();
}

Task<Result<crypto::LockedText>> OAuthLoopbackListener::wait_for_code(std::string expected_state) {
    for (;;) {
        auto [accept_error, socket] =
            co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
        if (accept_error) co_return std::unexpected(ended_waiting(accept_error));
        boost::system::error_code peer_error;
        const tcp::endpoint peer = socket.remote_endpoint(peer_error);
        if (peer_error || !peer.address().is_loopback()) continue;
        RedirectOutcome outcome = co_await serve_connection(std::move(socket), expected_state);
        if (outcome) co_return std::move(*outcome);
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
            co_return std::unexpected(ended_waiting(asio::error::operation_aborted));
        }
    }
}

}  // namespace velmora::storage
