#pragma once
// OAuthLoopbackListener: receives the provider's redirect at the end of a browser
// authorisation. It listens on loopback only, 127.0.0.1 and, where the machine has IPv6
// loopback, [::1] on the same port (so no other program can take the redirect there), serves
// loopback peers only, and answers each request on its own connection. Up to 8 connections are
// served at once, each under its own limit, so connections kept open and idle do not hold off
// the redirect (more wait in the socket's queue until one of the 8 ends):
//   - a head longer than 4096 bytes is refused (400); one that does not end within 3 s, or a
//     connection that sends nothing, is dropped; waiting goes on either way;
//   - another path or method is answered 404, a `state` other than the expected one 400, and
//     waiting goes on, so a preconnect, "/favicon.ico" or another page's planted code never
//     ends it;
//   - a matching `state` ends the wait: with the provider's refusal when the target has an
//     `error` (it wins over a code; its value may be empty), else with the code when the
//     target has a non-empty `code`, else with no code. The code gets the page
//     "Velmora · {provider} collegato"; a refusal or a missing code the failure page.
// Every reply is "HTTP/1.1", the Content-Type, the Content-Length and "Connection: close";
// the sending side is then shut down and the connection closed; connections still being served
// when the wait ends are closed without a reply. The code never reaches a page.
// Time-outs are the caller's: cancel the awaiting operation (e.g. with a timer through the
// awaitable operators).
//
// open fails with Backend carrying the system's message when a port cannot be bound (another
// program holds it). One wait_for_redirect at a time; the listener belongs to the task that
// opened it and frees the port when destroyed.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/oauth_authorize_url.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

// What the redirect with the expected state brought.
struct LoopbackRedirect {
    enum class Kind : std::uint8_t { Code, Refused, NoCode };
    Kind kind = Kind::NoCode;
    crypto::LockedText code{""};  // Code: never empty
    std::string error;            // Refused: the provider's "error" value
};

class OAuthLoopbackListener {
  public:
    // port 0 picks a free port (tests).
    [[nodiscard]] static Result<OAuthLoopbackListener> open(
        boost::asio::any_io_executor executor, std::uint16_t port = kOAuthLoopbackPort);

    [[nodiscard]] std::uint16_t port() const;

    // provider: the display name the success page shows ("Dropbox", "Google Drive", ...).
    [[nodiscard]] Task<Result<LoopbackRedirect>> wait_for_redirect(std::string expected_state,
                                                                   std::string provider);

  private:
    OAuthLoopbackListener(boost::asio::ip::tcp::acceptor v4,
                          std::optional<boost::asio::ip::tcp::acceptor> v6)
        : v4_(std::move(v4)), v6_(std::move(v6)) {}

    [[nodiscard]] Task<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>>
    accept_on(boost::asio::ip::tcp::acceptor& acceptor);
    [[nodiscard]] Task<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>>
    accept_next();
    // wait_for_redirect on `strand`, where the accepts are stopped once a connection has brought
    // the redirect; the connections are served on `executor`.
    [[nodiscard]] Task<Result<LoopbackRedirect>> wait_on_strand(
        boost::asio::any_io_executor executor,
        boost::asio::strand<boost::asio::any_io_executor> strand, std::string expected_state,
        std::string provider);

    boost::asio::ip::tcp::acceptor v4_;
    std::optional<boost::asio::ip::tcp::acceptor> v6_;
    bool stop_accepting_ = false;  // during a wait, used on its strand only
};

}  // namespace velmora::storage
