#pragma once
// FrameBoundedStream: the stream under the bridge's WebSocket. The WebSocket reads what arrives
// into a small buffer of its own, unmasks the payload there and keeps it after the message is
// handed over, out of reach of its users. This stream never gives it more than the rest of the
// frame it is reading (frame_boundary.hpp) and notes where it put each byte, so that once a
// message is read that buffer holds nothing unread and wipe_received() overwrites every byte
// it received (a password, the recovery key) without touching the frames that follow.
//
// The buffers a read fills must outlive the next wipe_received(): the WebSocket's own, and the
// caller's when it reads into fixed storage of its own. Call it only while no read is pending.
// Not thread-safe: the WebSocket's strand owns it.

#include <string.h>

#include <algorithm>
#include <boost/asio/compose.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "frame_boundary.hpp"

namespace velmora::desktop {

template <class Next>
class FrameBoundedStream {
  public:
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit FrameBoundedStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
            ReadSome<Buffers>{*this, buffers}, token, next_);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

    void wipe_received() {
        for (const std::span<std::uint8_t> extent : received_) {
            explicit_bzero(extent.data(), extent.size());
        }
        received_.clear();
    }

  private:
    template <class Buffers>
    struct ReadSome {
        FrameBoundedStream& stream;
        Buffers buffers;
        bool asked = false;

        template <class Self>
        void operator()(Self& self, boost::beast::error_code error = {}, std::size_t bytes = 0) {
            if (!asked) {
                asked = true;
                stream.next_.async_read_some(
                    boost::beast::buffers_prefix(stream.frames_.bytes_to_boundary(), buffers),
                    std::move(self));
                return;
            }
            const auto received = boost::beast::buffers_prefix(bytes, buffers);
            for (const auto piece : boost::beast::buffers_range_ref(received)) {
                const std::span<std::uint8_t> filled(static_cast<std::uint8_t*>(piece.data()),
                                                     piece.size());
                stream.frames_.passed(filled);
                stream.note_received(filled);
            }
            self.complete(error, bytes);
        }
    };

    // Kept as few extents: reads into one buffer follow each other, and are joined.
    void note_received(std::span<std::uint8_t> filled) {
        const auto start = reinterpret_cast<std::uintptr_t>(filled.data());
        const auto end = start + filled.size();
        for (std::span<std::uint8_t>& extent : received_) {
            const auto extent_start = reinterpret_cast<std::uintptr_t>(extent.data());
            const auto extent_end = extent_start + extent.size();
            if (start <= extent_end && extent_start <= end) {
                const std::uintptr_t first = std::min(start, extent_start);
                extent = {reinterpret_cast<std::uint8_t*>(first),
                          std::max(end, extent_end) - first};
                return;
            }
        }
        received_.push_back(filled);
    }

    Next next_;
    FrameBoundary frames_;
    std::vector<std::span<std::uint8_t>> received_;
};

// The WebSocket's closing handshake ends the connection underneath.
template <class Next>
void teardown(boost::beast::role_type role, FrameBoundedStream<Next>& stream,
              boost::beast::error_code& error) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), error);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, FrameBoundedStream<Next>& stream,
                    Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace velmora::desktop
