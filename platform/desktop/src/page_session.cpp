/*
 * Carries the frames of one page over its WebSocket. accept leads to on_accept, which starts a
 * chain of reads and, if frames are waiting, a chain of writes; the two run side by side on the
 * socket's executor. send and close may come from elsewhere and post their work there, so phase_
 * and outbox_ need no lock. Both chains can fail, yet end reports the close once.
 */
#include "page_session.hpp"

#include <string.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>

namespace velmora::desktop {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

PageSession::PageSession(boost::asio::ip::tcp::socket socket,
                         std::shared_ptr<BridgeServer::Shared> shared)
    : socket_(std::move(socket)), shared_(std::move(shared)) {}

void PageSession::accept(Upgrade upgrade) {
    // Listed before the handshake is answered: a page that has its answer gets every event sent
    // after it, queued until the handshake is through.
    shared_->add_page(shared_from_this());
    // Stored in the session so that the request stays alive while the handshake runs.
    upgrade_ = std::move(upgrade);
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket_.read_message_max(shared_->settings.max_frame_bytes);
    socket_.async_accept(upgrade_,
                         beast::bind_front_handler(&PageSession::on_accept, shared_from_this()));
}

void PageSession::on_accept(beast::error_code error) {
    if (error) {
        // No write has started yet, so no on_write will come to drop the queue.
        drop_outbox();
        return end();
    }
    phase_ = Phase::Open;
    if (shared_->handlers.on_open) shared_->handlers.on_open(shared_from_this());
    if (!outbox_.empty()) write();
    read();
}

void PageSession::read() {
    socket_.async_read_some(boost::asio::buffer(piece_),
                            beast::bind_front_handler(&PageSession::on_read, shared_from_this()));
}

void PageSession::on_read(beast::error_code error, std::size_t bytes) {
    // A frame over the limit fails the read here; the stream has already closed the socket.
    if (error) {
        wipe_received();
        // outbox_ is left alone: a pending write may still use its front, and on_write then finds
        // the phase Closed and drops the queue. With no write pending the queue is empty.
        return end();
    }
    message_.append(piece_.data(), bytes);
    if (!socket_.is_message_done()) return read();
    // The message is copied out first, so the buffers are already wiped when the handler runs.
    // Binary messages skip the handler and are just wiped.
    std::string frame(message_.data(), message_.size());
    wipe_received();
    if (socket_.got_text() && shared_->handlers.on_frame) {
        shared_->handlers.on_frame(shared_from_this(), std::move(frame));
    }
    wipe_text(frame);
    read();
}

// Only between reads: a pending one may be filling these buffers.
void PageSession::wipe_received() {
    socket_.next_layer().wipe_received();
    explicit_bzero(piece_.data(), piece_.size());
    explicit_bzero(message_.data(), message_.size());
    message_.clear();
}

void PageSession::send(std::string frame) {
    boost::asio::post(socket_.get_executor(),
                      [self = shared_from_this(), frame = std::move(frame)]() mutable {
                          if (self->phase_ == Phase::Closed) {
                              wipe_text(frame);
                              return;
                          }
                          self->outbox_.push_back(std::move(frame));
                          // The frame being written stays at the front, so a size of one means
                          // that no write is running. A second frame makes the size two and waits
                          // for on_write to reach it.
                          if (self->phase_ == Phase::Open && self->outbox_.size() == 1) {
                              self->write();
                          }
                      });
}

void PageSession::write() {
    socket_.text(true);
    // The write uses the bytes of the queued string itself; push_back on a deque does not move the
    // elements already there.
    socket_.async_write(boost::asio::buffer(outbox_.front()),
                        beast::bind_front_handler(&PageSession::on_write, shared_from_this()));
}

void PageSession::on_write(beast::error_code error, std::size_t /*bytes*/) {
    if (error || phase_ == Phase::Closed) {
        // The frame being written stayed queued until now: its bytes were in use.
        drop_outbox();
        return end();
    }
    wipe_text(outbox_.front());
    outbox_.pop_front();
    if (!outbox_.empty()) write();
}

void PageSession::close() {
    boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
        beast::error_code ignored;
        // Closes the TCP socket directly, without a WebSocket close handshake. Pending operations
        // then fail, and their handlers do the wiping.
        beast::get_lowest_layer(self->socket_).socket().close(ignored);
        self->end();
    });
}

void PageSession::drop_outbox() {
    for (std::string& frame : outbox_) wipe_text(frame);
    outbox_.clear();
}

void PageSession::end() {
    phase_ = Phase::Closed;
    // exchange lets the first caller through and turns later ones away, so a failed read followed
    // by a failed write calls on_close once.
    if (ended_.exchange(true)) return;
    if (shared_->handlers.on_close) shared_->handlers.on_close(shared_from_this());
}

}  // namespace velmora::desktop
