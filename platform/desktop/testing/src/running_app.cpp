/*
 * Starts the framework on a second thread for tests and gives them blocking clients to talk to it
 * over loopback. RunningApp passes the App out of the setup step through a promise, waits for the
 * launch file and reads the token from it; a Page then uses that port and token to open its
 * WebSocket. The clients run their own io_context inside the calling thread and only for the
 * length of a call, so nothing is received between calls.
 */
#include "velmora/desktop/testing/running_app.hpp"

#include <brotli/encode.h>
#include <stdlib.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <future>
#include <sstream>

namespace velmora::desktop::testing {

std::string brotli_compressed(std::string_view text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 64, '\0');
    std::size_t size = out.size();
    // `size` goes in as the room available and comes back as the bytes written, which the resize
    // then trims to.
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

Context test_context() {
    Context context;
    context.windows = {{"main", "Velmora", 800, 600}};
    context.content_security_policy = "default-src 'self'";
    context.assets = {
        {"/index.html", "text/html; charset=utf-8",
         brotli_compressed("<html><head><title>t</title></head><p>pagina</p></html>")},
        {"/app.js", "text/javascript", brotli_compressed("1;")}};
    return context;
}

RunningApp::RunningApp(Builder builder, std::function<void(App&)> setup, RunOptions options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-desktop-XXXXXX");
    // mkdtemp fills in the X's inside `pattern` itself and creates the folder for this user only,
    // so runs side by side do not share one.
    folder_ = ::mkdtemp(pattern.data());
    // The caller's options are kept except for these two: the folder must be the fresh one, and no
    // pages are opened.
    options.runtime_folder = folder_;
    options.open_pages = false;
    std::promise<App> ready;
    auto started = ready.get_future();
    // `ready` is a local of the constructor; holding it by reference works because the constructor
    // waits on its future below. The test's own setup runs first, so its changes are done before
    // the App is handed over.
    builder.setup([&ready, setup](App& app) -> std::expected<void, DesktopError> {
        if (setup) setup(app);
        ready.set_value(app);
        return {};
    });
    thread_ = std::thread([this, builder = std::move(builder), options]() mutable {
        result_ = builder.run(test_context(), options);
    });
    // Blocks until the setup step has run on the other thread.
    app_ = started.get();
    // The launch file follows the setup step.
    for (int tries = 0; tries < 2000 && !std::filesystem::exists(launch_file()); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

RunningApp::~RunningApp() {
    // The run must have ended before its folder is removed, since it may still be using files
    // there.
    stop();
    std::filesystem::remove_all(folder_);
}

void RunningApp::stop() {
    // Makes a second call harmless, such as the destructor's after a test stopped the run itself.
    // The join also makes result_ ready to read from the test's thread.
    if (!thread_.joinable()) return;
    app_->exit(0);
    thread_.join();
}

std::string RunningApp::token() const {
    std::ifstream file(launch_file());
    std::stringstream text;
    text << file.rdbuf();
    const std::string page = text.str();
    const auto start = page.find("#t=") + 3;
    // The token runs from after "#t=" to the next double quote: `#t=abc"` gives "abc".
    return page.substr(start, page.find('"', start) - start);
}

std::string raw_exchange(std::uint16_t port, const std::string& request, bool headers_only) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string answer;
    std::array<char, 4096> chunk{};
    // The handler starts the next read with itself, so it, the buffer and the answer must outlive
    // the loop; all are locals that io.run_for finishes with before the return.
    std::function<void(boost::system::error_code, std::size_t)> on_read =
        [&](boost::system::error_code error, std::size_t bytes) {
            // Bytes are kept before the error is looked at, so data that arrives along with an end
            // is not lost.
            answer.append(chunk.data(), bytes);
            // Starting no further read leaves the loop without work, so run_for returns at once
            // instead of using up its two seconds.
            if (error || (headers_only && answer.find("\r\n\r\n") != std::string::npos)) return;
            socket.async_read_some(boost::asio::buffer(chunk), on_read);
        };
    socket.async_read_some(boost::asio::buffer(chunk), on_read);
    io.run_for(std::chrono::seconds(2));
    return answer;
}

std::string status_line(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

std::string upgrade_request(const std::string& target, const std::string& host,
                            const std::string& origin) {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n";
    // An empty origin leaves the header out altogether, for requests that name none.
    if (!origin.empty()) request += "Origin: " + origin + "\r\n";
    // The extra line break is the blank line that ends the headers.
    return request + "\r\n";
}

class Page::Socket {
  public:
    Socket(std::uint16_t port, const std::string& token) : stream_(io_) {
        boost::beast::get_lowest_layer(stream_).connect(
            {boost::asio::ip::make_address_v4("127.0.0.1"), port});
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        // The decorator edits the upgrade request, so it has to be set before the handshake sends
        // it. The origin carries the same host and port as the connection.
        stream_.set_option(boost::beast::websocket::stream_base::decorator(
            [origin](boost::beast::websocket::request_type& request) {
                request.set(boost::beast::http::field::origin, origin);
            }));
        // Throws when the server refuses the upgrade, so a Page that exists has an open
        // connection.
        stream_.handshake("127.0.0.1:" + std::to_string(port), "/ws?t=" + token);
    }

    void send_text(const std::string& text) {
        stream_.text(true);
        stream_.write(boost::asio::buffer(text));
    }

    std::optional<std::string> next_text(std::chrono::milliseconds wait) {
        std::optional<std::string> frame;
        bool done = false;
        // The buffer outlives each call; without this the last frame would stand in front of the
        // new one.
        buffer_.consume(buffer_.size());
        stream_.async_read(buffer_, [&](boost::system::error_code error, std::size_t) {
            done = true;
            if (!error)
                frame = boost::beast::buffers_to_string(buffer_.data());
            else
                closed_ = true;
        });
        // A loop that ran out of work or was stopped does nothing until it is restarted.
        io_.restart();
        io_.run_for(wait);
        if (!done) {
            // The pending read refers to this call's locals, so on a timeout it is cancelled and
            // the loop run until its handler has finished. The cancelled read ends with an error,
            // so closed() is true afterwards as well.
            boost::beast::get_lowest_layer(stream_).cancel();
            io_.restart();
            io_.run();
        }
        return frame;
    }

    [[nodiscard]] bool closed() const { return closed_; }
    // Closes the TCP socket without a WebSocket closing handshake, as when a page vanishes.
    void drop() { boost::beast::get_lowest_layer(stream_).close(); }

  private:
    // Declared before the stream so that it is built first and destroyed last; the stream's socket
    // depends on it.
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> stream_;
    boost::beast::flat_buffer buffer_;
    bool closed_ = false;
};

Page::Page(std::uint16_t port, const std::string& token)
    : socket_(std::make_unique<Socket>(port, token)) {}

Page::~Page() = default;

void Page::call(const nlohmann::json& id, const std::string& name, const nlohmann::json& args) {
    send_text(nlohmann::json{{"id", id}, {"cmd", name}, {"args", args}}.dump());
}

void Page::send_text(const std::string& text) {
    socket_->send_text(text);
}

std::optional<nlohmann::json> Page::next(std::chrono::milliseconds wait) {
    const auto text = next_text(wait);
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text);
}

std::optional<std::string> Page::next_text(std::chrono::milliseconds wait) {
    return socket_->next_text(wait);
}

std::optional<nlohmann::json> Page::next_answer() {
    for (auto frame = next(); frame; frame = next()) {
        // A frame without "event" counts as an answer and is returned. Each skipped window report
        // starts a new wait of up to five seconds.
        if (frame->value("event", "") != "__window") return frame;
    }
    return std::nullopt;
}

bool Page::closed() const {
    return socket_->closed();
}

void Page::drop() {
    socket_->drop();
}

}  // namespace velmora::desktop::testing
