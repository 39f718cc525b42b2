#pragma once
// HttpSession: one connection before it becomes a page's WebSocket. Reads requests one at a time
// (headers only, at most 16 KiB), checks Host, serves assets and hands an upgrade that passes
// the token and Origin checks to a PageSession; anything refused gets its status and is closed.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>

#include "bridge_shared.hpp"

namespace velmora::desktop {

class HttpSession final : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<BridgeServer::Shared> shared);

    void run();

  private:
    using Request = boost::beast::http::request<boost::beast::http::empty_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    void read();
    void on_read(boost::beast::error_code error, std::size_t bytes);
    void answer(Request request);
    [[nodiscard]] bool upgrade_allowed(const Request& request) const;
    [[nodiscard]] Response asset_response(const Request& request) const;
    void set_served_headers(Response& response, const std::string& content_type) const;
    void respond(Response response);
    void close();

    boost::beast::tcp_stream stream_;
    std::shared_ptr<BridgeServer::Shared> shared_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
};

}  // namespace velmora::desktop
