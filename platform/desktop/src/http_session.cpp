/*
 * Answers the HTTP requests of one accepted socket, until one of them proves to be a WebSocket
 * upgrade that may pass. run moves the work to the stream's executor; read, on_read, answer and
 * respond then form a loop, where the next read starts after the response is written, so two
 * requests are never answered at once. The pending operation holds a shared_ptr to the session,
 * which must therefore be owned by one before run is called and goes away when no operation is
 * left.
 */
#include "http_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <string_view>
#include <velmora/desktop/launch_token.hpp>

#include "brotli_stream.hpp"
#include "page_api_script.hpp"
#include "page_session.hpp"

namespace velmora::desktop {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(30);

std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find('?'));
}

// The value of `name` in the target's query, or none.
std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(mark + 1);
    // Pairs are tried from left to right and the first match wins: in "/ws?a=1&t=xyz" the name "t"
    // skips "a=1" and gives "xyz". Nothing is percent-decoded, a bare "t" does not match, and "t="
    // gives an empty value.
    while (!query.empty()) {
        const std::string_view pair = query.substr(0, query.find('&'));
        // The last pair has no '&' behind it, so its size plus one would run past the end of the
        // query.
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket,
                         std::shared_ptr<BridgeServer::Shared> shared)
    : stream_(std::move(socket)), shared_(std::move(shared)) {}

void HttpSession::run() {
    boost::asio::dispatch(stream_.get_executor(),
                          beast::bind_front_handler(&HttpSession::read, shared_from_this()));
}

void HttpSession::read() {
    // A parser serves a single message, so each request gets a new one; buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    // Set once per round, so the same 30 seconds cover the wait for a request and the writing of
    // its response.
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code error, std::size_t /*bytes*/) {
    // A malformed request, one with a body, or one over the header limit: the connection ends.
    if (error) return close();
    answer(parser_->release());
}

bool HttpSession::upgrade_allowed(const Request& request) const {
    if (!beast::websocket::is_upgrade(request)) return false;
    const auto token = query_value(request.target(), "t");
    // A missing token is refused before the comparison, which takes a value and not an optional.
    if (!token || !same_token(shared_->settings.token, *token)) return false;
    return request[http::field::origin] == shared_->origin;
}

void HttpSession::answer(Request request) {
    const bool host_ok = request[http::field::host] == shared_->host;
    if (host_ok && path_of(request.target()) == "/ws" && upgrade_allowed(request)) {
        // The request deadline ends here; PageSession::accept sets the WebSocket's own timeouts on
        // the socket it receives.
        stream_.expires_never();
        std::make_shared<PageSession>(stream_.release_socket(), shared_)
            ->accept(std::move(request));
        return;
    }
    Response response;
    // A "/ws" request that gets this far failed upgrade_allowed. Turning keep-alive off makes
    // respond close the connection once the 403 is written.
    if (!host_ok || path_of(request.target()) == "/ws") {
        response = Response(http::status::forbidden, request.version());
        response.keep_alive(false);
    } else {
        response = asset_response(request);
    }
    respond(std::move(response));
}

HttpSession::Response HttpSession::asset_response(const Request& request) const {
    Response response(http::status::ok, request.version());
    response.keep_alive(request.keep_alive());
    if (request.method() != http::verb::get) {
        response.result(http::status::method_not_allowed);
        response.set(http::field::allow, "GET");
        return response;
    }
    std::string_view path = path_of(request.target());
    if (path == "/") path = "/index.html";
    if (path == kPageApiScriptPath) {
        set_served_headers(response, "text/javascript; charset=utf-8");
        response.body() = page_api_script();
        return response;
    }
    for (const Asset& asset : shared_->settings.assets) {
        // Paths are compared as text with the asset list, so a request's path is never used to
        // open a file.
        if (asset.path != path) continue;
        auto body = brotli_decompressed(asset.brotli);
        if (!body) {
            response.result(http::status::internal_server_error);
            return response;
        }
        set_served_headers(response, asset.content_type);
        response.body() = path == "/index.html" ? with_page_api(*body) : std::move(*body);
        return response;
    }
    response.result(http::status::not_found);
    return response;
}

void HttpSession::set_served_headers(Response& response, const std::string& content_type) const {
    response.set(http::field::content_type, content_type);
    response.set("Content-Security-Policy", shared_->policy);
    response.set("X-Content-Type-Options", "nosniff");
    response.set(http::field::cache_control, "no-store");
    response.set("Referrer-Policy", "no-referrer");
}

void HttpSession::respond(Response response) {
    // Derives Content-Length from the body, so it has to come after the body is filled.
    response.prepare_payload();
    // async_write keeps a reference to the message, so the handler's copy of this pointer keeps it
    // alive until the write is over.
    auto kept = std::make_shared<Response>(std::move(response));
    http::async_write(stream_, *kept,
                      [self = shared_from_this(), kept](beast::error_code error, std::size_t) {
                          if (error || !kept->keep_alive()) return self->close();
                          self->read();
                      });
}

void HttpSession::close() {
    beast::error_code ignored;
    // Ends the sending side first, so the peer sees the end of the stream after the last response.
    // An error here means that the peer is already gone, and the close follows anyway.
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.close();
}

}  // namespace velmora::desktop
