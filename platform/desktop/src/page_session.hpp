#pragma once
// PageSession: one page's WebSocket from the upgrade that passed the checks. Frames sent while
// the handshake is answered wait for it; then it reads text frames one after the other and hands
// each to the frame handler, and sends queued frames in order. A failed handshake or the first
// read or write error ends it: queued and later frames are dropped, nothing else is affected.
// What passes through (passwords, the recovery key) is wiped once a message is handed over, from
// the WebSocket's own read buffer (frame_bounded_stream.hpp) and from ours, and from each sent or
// dropped frame; the message buffer wipes what it frees as it grows.

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <memory>
#include <string>

#include "bridge_shared.hpp"
#include "frame_bounded_stream.hpp"
#include "wiping_allocator.hpp"

namespace velmora::desktop {

class PageSession final : public PageLink, public std::enable_shared_from_this<PageSession> {
  public:
    using Upgrade = boost::beast::http::request<boost::beast::http::empty_body>;

    PageSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<BridgeServer::Shared> shared);

    void accept(Upgrade upgrade);
    void send(std::string frame) override;
    [[nodiscard]] bool closed() const override { return ended_.load(); }
    void close();

  private:
    void on_accept(boost::beast::error_code error);
    void read();
    void on_read(boost::beast::error_code error, std::size_t bytes);
    void write();
    void on_write(boost::beast::error_code error, std::size_t bytes);
    void end();
    void drop_outbox();

    void wipe_received();

    boost::beast::websocket::stream<FrameBoundedStream<boost::beast::tcp_stream>> socket_;
    std::shared_ptr<BridgeServer::Shared> shared_;
    Upgrade upgrade_;
    // A message is read piece by piece into storage that stays put, then gathered.
    std::array<char, 4096> piece_{};
    WipedString message_;
    std::deque<std::string> outbox_;
    enum class Phase : std::uint8_t { Accepting, Open, Closed } phase_ = Phase::Accepting;
    std::atomic<bool> ended_{false};  // phase_ reached Closed; read from any thread
};

}  // namespace velmora::desktop
