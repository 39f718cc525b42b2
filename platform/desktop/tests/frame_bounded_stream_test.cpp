/*
 * Checks that reads under a Beast WebSocket stop at frame boundaries, so that bytes already
 * received can be wiped between messages without harming the next ones. FrameBoundary is driven
 * directly with hand-built headers, first whole and then byte by byte. The stream test runs over
 * loopback TCP: a page thread shakes hands and sends its frames in one write, while BridgeSocket
 * reads message by message on the test's thread. Recording sits below FrameBoundedStream and keeps
 * views of the memory given to each read, so the test can look there before and after a wipe.
 */
#include "frame_bounded_stream.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "frame_boundary.hpp"

namespace velmora::desktop::frame_bounded_stream_test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Bytes = std::vector<std::uint8_t>;

TEST(FrameBoundaryTest, HeadersOfEveryLengthFormEndWhereTheirPayloadDoes) {
    struct Case {
        const char* what;
        Bytes header;
        std::uint64_t payload;
    };
    // The second byte's low seven bits hold the length, where 126 or 127 means that two or eight
    // length bytes follow, and its top bit adds a four-byte mask key. The 64-bit row thus has 2 +
    // 8 + 4 = 14 header bytes.
    const Case cases[] = {
        {"short, unmasked", {0x81, 0x05}, 5},
        {"short, masked", {0x81, 0x85, 1, 2, 3, 4}, 5},
        {"16-bit length", {0x82, 0xFE, 0x01, 0x00, 1, 2, 3, 4}, 256},
        {"64-bit length", {0x82, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3, 4}, 65536},
        {"empty ping", {0x89, 0x80, 1, 2, 3, 4}, 0},
        {"empty, unmasked", {0x81, 0x00}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes payload(c.payload, 0x61);
        const std::span header(c.header);
        FrameBoundary whole;
        EXPECT_EQ(whole.bytes_to_boundary(), 2U);
        whole.passed(header.first(2));
        // A two-byte header goes straight on to its payload; after the first two bytes of the
        // 14-byte one, 12 more are due.
        if (c.header.size() > 2) {
            EXPECT_EQ(whole.bytes_to_boundary(), c.header.size() - 2);
            whole.passed(header.subspan(2));
        }
        // An empty payload is no stop of its own: the count moves right on to the next frame's
        // first two bytes, and passing an empty span leaves it there.
        EXPECT_EQ(whole.bytes_to_boundary(), c.payload > 0 ? c.payload : 2U);
        whole.passed(payload);
        EXPECT_EQ(whole.bytes_to_boundary(), 2U) << "the next frame's header";

        FrameBoundary bytewise;
        for (std::size_t at = 0; at < c.header.size(); ++at) {
            ASSERT_GT(bytewise.bytes_to_boundary(), 0U);
            bytewise.passed(header.subspan(at, 1));
        }
        EXPECT_EQ(bytewise.bytes_to_boundary(), c.payload > 0 ? c.payload : 2U);
        for (std::size_t at = 0; at < payload.size(); ++at) {
            bytewise.passed(std::span(payload).subspan(at, 1));
        }
        EXPECT_EQ(bytewise.bytes_to_boundary(), 2U);
    }
}

// The stream under test's: it notes every buffer it is asked to read into, which is where the
// WebSocket keeps what it reads.
class Recording {
  public:
    using executor_type = beast::tcp_stream::executor_type;

    explicit Recording(net::ip::tcp::socket socket) : next_(std::move(socket)) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    beast::tcp_stream& next_layer() noexcept { return next_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        // Notes the whole piece offered, before the read and however little it fills. The views
        // point at the memory itself, so holds() sees what is there when it is called and a wipe
        // shows.
        for (const auto piece : beast::buffers_range_ref(buffers)) {
            regions_.emplace_back(static_cast<const char*>(piece.data()), piece.size());
        }
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

    [[nodiscard]] bool holds(std::string_view text) const {
        // Each region is searched alone, so a text straddling two of them is not found. The search
        // goes by length and does not stop at zero bytes.
        for (const std::string_view region : regions_) {
            if (::memmem(region.data(), region.size(), text.data(), text.size())) return true;
        }
        return false;
    }

  private:
    beast::tcp_stream next_;
    std::vector<std::string_view> regions_;
};

// Beast finds the teardown of a custom layer by argument-dependent lookup; this one hands the work
// to the tcp_stream below.
template <class Handler>
void async_teardown(beast::role_type role, Recording& stream, Handler&& handler) {
    using websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

// A page's frame with a mask key of zeros, so its payload is sent as it stands.
std::string page_frame(std::uint8_t first, std::string_view payload) {
    std::string frame{static_cast<char>(first)};
    // Frames from a client must carry the mask bit, 0x80. A payload of 21 bytes gives 0x95; one of
    // 200 gives 0xFE, 0x00, 0xC8. No eight-byte length is written, so payloads must stay below
    // 65536 bytes.
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    frame.append(4, '\0');
    return frame.append(payload);
}

// First bytes of frames: 0x80 marks a message's last frame and the low four bits are the opcode (1
// text, 0 continuation, 9 ping), so kTextStart opens a message that kLastPart ends.
constexpr std::uint8_t kText = 0x81;
constexpr std::uint8_t kTextStart = 0x01;
constexpr std::uint8_t kLastPart = 0x80;
constexpr std::uint8_t kPing = 0x89;

class BridgeSocket {
  public:
    using Stream = websocket::stream<FrameBoundedStream<Recording>>;

    // The page sends `frames` in one write, once its handshake is answered, then waits for the
    // end of the connection.
    explicit BridgeSocket(std::string frames)
        : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}),
          page_([port = acceptor_.local_endpoint().port(), frames = std::move(frames)] {
              // A thread of its own, because these blocking calls wait for answers the constructor
              // gives. The acceptor already listens, so connecting may come before accept().
              net::io_context io;
              websocket::stream<beast::tcp_stream> page(io);
              beast::get_lowest_layer(page).connect({net::ip::make_address("127.0.0.1"), port});
              page.handshake("127.0.0.1", "/");
              // Written below the WebSocket layer, so Beast does not frame the hand-built bytes
              // again.
              net::write(beast::get_lowest_layer(page), net::buffer(frames));
              beast::flat_buffer ignored;
              beast::error_code end;
              while (!end) page.read(ignored, end);
          }) {
        beast::tcp_stream http(acceptor_.accept());
        beast::flat_buffer buffer;
        http::request<http::empty_body> upgrade;
        http::read(http, buffer, upgrade);
        // `buffer` can be left behind: the page sends no frame before its handshake is answered.
        stream_.emplace(http.release_socket());
        stream_->async_accept(upgrade, [](beast::error_code) {});
        run();
    }

    ~BridgeSocket() {
        // Closing comes first because it ends the page's read loop; join() would otherwise wait
        // for ever.
        beast::get_lowest_layer(*stream_).socket().close();
        page_.join();
    }

    Stream& stream() { return *stream_; }

    // The next message, read in small pieces as the bridge reads them.
    std::string next_message() {
        std::string message;
        std::array<char, 64> piece{};
        do {
            // One read may bring only part of a message: 200 bytes need at least four pieces of
            // 64. The handler's references stay valid because run() returns after it has been
            // called.
            stream_->async_read_some(net::buffer(piece),
                                     [&](beast::error_code error, std::size_t bytes) {
                                         EXPECT_FALSE(error) << error.message();
                                         message.append(piece.data(), bytes);
                                     });
            run();
        } while (stream_->is_message_done() == false && !::testing::Test::HasFailure());
        return message;
    }

  private:
    void run() {
        io_.run();
        // An io_context that ran out of work calls no further handler until it is restarted.
        io_.restart();
    }

    net::io_context io_;
    // Declared before page_, whose lambda takes the port from it during construction.
    net::ip::tcp::acceptor acceptor_;
    std::thread page_;
    std::optional<Stream> stream_;
};

TEST(FrameBoundedStreamTest, AWipeLeavesNoReadByteInTheWebSocketsBufferAndSparesTheFramesAfter) {
    const std::string secret = "Password-Segreta-2026";
    const std::string long_one(200, 'z');
    BridgeSocket socket(page_frame(kText, secret) + page_frame(kTextStart, "Secondo-") +
                        page_frame(kPing, "") + page_frame(kLastPart, "messaggio") +
                        page_frame(kText, long_one));
    const Recording& recording = socket.stream().next_layer().next_layer();

    EXPECT_EQ(socket.next_message(), secret);
    // Shows that the recording looks in the right place, or the false after the wipe would prove
    // nothing.
    EXPECT_TRUE(recording.holds(secret)) << "the WebSocket read it there";
    socket.stream().next_layer().wipe_received();
    EXPECT_FALSE(recording.holds(secret));

    EXPECT_EQ(socket.next_message(), "Secondo-messaggio");
    socket.stream().next_layer().wipe_received();
    EXPECT_FALSE(recording.holds("messaggio"));

    EXPECT_EQ(socket.next_message(), long_one);
    socket.stream().next_layer().wipe_received();
    // Four letters are enough to catch a message wiped only in part.
    EXPECT_FALSE(recording.holds("zzzz"));
}

}  // namespace
}  // namespace velmora::desktop::frame_bounded_stream_test
