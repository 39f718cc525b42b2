#include "velmora/storage/testing/fake_http_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::storage::testing {

class FakeHttpServer::Server {
  public:
    Server(Handler handler, unsigned short port)
        : handler_(std::move(handler)),
          acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), port}),
          accepting_([this] { accept_loop(); }) {}

    ~Server() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            for (const int fd : open_sockets_) ::shutdown(fd, SHUT_RDWR);
        }
        woken_.notify_all();
        boost::system::error_code ignored;
        // Wakes the blocking accept with a connection of our own.
        boost::asio::ip::tcp::socket waker(io_);
        waker.connect(acceptor_.local_endpoint(), ignored);
        accepting_.join();
        for (std::thread& connection : connections_) connection.join();
    }

    [[nodiscard]] unsigned short port() const { return acceptor_.local_endpoint().port(); }

    [[nodiscard]] std::vector<FakeRequest> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    [[nodiscard]] std::size_t request_count() const {
        const std::lock_guard lock(mutex_);
        return requests_.size();
    }

  private:
    void accept_loop() {
        for (;;) {
            boost::asio::ip::tcp::socket socket(io_);
            boost::system::error_code error;
            acceptor_.accept(socket, error);
            const std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (error) continue;
            open_sockets_.push_back(socket.native_handle());
            connections_.emplace_back([this, socket = std::move(socket)]() mutable {
                const int fd = socket.native_handle();
                serve(socket);
                const std::lock_guard lock(mutex_);
                std::erase(open_sockets_, fd);
            });
        }
    }

    void serve(boost::asio::ip::tcp::socket& socket) {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(std::uint64_t{1} << 30);
            boost::system::error_code error;
            http::read(socket, buffer, parser, error);
            if (error) return;
            const FakeRequest request = record(parser.get());
            const FakeReply reply = handler_(request);
            if (!wait(reply.delay) || reply.dropped) return;
            if (reply.cut_short || reply.stall_body) {
                send_half(socket, reply);
                if (reply.stall_body) stall(socket);
                return;
            }
            http::response<http::string_body> response(static_cast<http::status>(reply.status), 11);
            if (!reply.reason.empty()) response.reason(reply.reason);
            for (const auto& [name, value] : reply.headers) response.set(name, value);
            if (request.method == "HEAD") {
                response.content_length(reply.body.size());
            } else {
                response.body() = reply.body;
                response.prepare_payload();
            }
            http::write(socket, response, error);
            if (error) return;
        }
    }

    FakeRequest record(
        const boost::beast::http::request<boost::beast::http::string_body>& message) {
        FakeRequest request{std::string(message.method_string()),
                            std::string(message.target()),
                            {},
                            message.body()};
        for (const auto& field : message) {
            std::string name(field.name_string());
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers[name] = std::string(field.value());
        }
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
        return request;
    }

    // False when the server stops during the delay.
    bool wait(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex_);
        return !woken_.wait_for(lock, delay, [this] { return stopping_; });
    }

    // The head with the full length announced and half the body.
    static void send_half(boost::asio::ip::tcp::socket& socket, const FakeReply& reply) {
        const std::string reason = reply.reason.empty()
                                       ? std::string(boost::beast::http::obsolete_reason(
                                             static_cast<boost::beast::http::status>(reply.status)))
                                       : reply.reason;
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason +
                           "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
        for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        head += "\r\n";
        head += reply.body.substr(0, reply.body.size() / 2);
        boost::system::error_code ignored;
        boost::asio::write(socket, boost::asio::buffer(head), ignored);
        if (!reply.stall_body)
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }

    // Sends nothing more: waits for the client to close the connection (a read then ends) or
    // for the destructor, which shuts the socket down.
    static void stall(boost::asio::ip::tcp::socket& socket) {
        char ignored_byte = 0;
        boost::system::error_code error;
        while (!error) socket.read_some(boost::asio::buffer(&ignored_byte, 1), error);
    }

    Handler handler_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    bool stopping_ = false;                 // guarded by mutex_
    std::vector<int> open_sockets_;         // guarded by mutex_
    std::vector<FakeRequest> requests_;     // guarded by mutex_
    std::vector<std::thread> connections_;  // guarded by mutex_; joined by the destructor
    std::thread accepting_;
};

FakeHttpServer::FakeHttpServer(Handler handler, unsigned short port)
    : server_(std::make_unique<Server>(std::move(handler), port)) {}

FakeHttpServer::~FakeHttpServer() = default;

unsigned short FakeHttpServer::port() const {
    return server_->port();
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
    return server_->requests();
}

std::size_t FakeHttpServer::request_count() const {
    return server_->request_count();
}

}  // namespace velmora::storage::testing
