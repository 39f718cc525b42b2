#pragma once
// OAuthLoopbackListener: receives the provider's redirect at the end of a browser
// authorisation. It listens on 127.0.0.1 only (never on another interface) and answers each
// request with a short page:
//   - a request whose `state` differs from the expected one is refused (400) and waiting goes
//     on, so no other page can slip its own code in;
//   - a matching `state` with a `code` ends the wait with the code;
//   - a matching `state` with an `error` ends it with Backend carrying the provider's error
//     name (the user refused, for example).
// Other paths and methods are answered 404 and ignored. Time-outs are the caller's: cancel the
// awaiting operation (e.g. with a timer through the awaitable operators).
//
// open fails with Backend when the port cannot be bound (another program holds it). One
// wait_for_code at a time; the listener belongs to the task that opened it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string_view>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/oauth_authorize_url.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

class OAuthLoopbackListener {
  public:
    // port 0 picks a free port (tests).
    [[nodiscard]] static Result<OAuthLoopbackListener> open(
        boost::asio::any_io_executor executor, std::uint16_t port = kOAuthLoopbackPort);

    [[nodiscard]] std::uint16_t port() const;

    // The authorisation code of the first redirect that brings back expected_state.
    [[nodiscard]] Task<Result<crypto::LockedText>> wait_for_code(std::string expected_state);

  private:
    explicit OAuthLoopbackListener(boost::asio::ip::tcp::acceptor acceptor)
        : acceptor_(std::move(acceptor)) {}

    boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace velmora::storage
