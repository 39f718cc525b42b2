/*
 * Listens on the loopback address and gives each accepted connection an HttpSession. start() opens
 * the port, derives from it the host, origin and policy that all sessions share, and only then
 * begins to accept, so no session meets them half filled. Accepting and closing run on the
 * acceptor's strand. The open pages are kept as weak pointers in Shared, which broadcast() and
 * stop() go through from other threads.
 */
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <velmora/desktop/bridge_server.hpp>

#include "bridge_shared.hpp"
#include "http_session.hpp"
#include "page_session.hpp"

namespace velmora::desktop {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Dropping the expired entries at each addition keeps the list from growing with every reload,
// while a page's life stays with its session.
void BridgeServer::Shared::add_page(const std::shared_ptr<PageSession>& page) {
    const std::lock_guard lock(mutex_);
    std::erase_if(pages_, [](const auto& weak) { return weak.expired(); });
    pages_.push_back(page);
}

// Returns owning pointers, so callers send or close after the mutex is released and no page
// vanishes meanwhile.
std::vector<std::shared_ptr<PageSession>> BridgeServer::Shared::live_pages() {
    const std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<PageSession>> live;
    for (const auto& weak : pages_) {
        if (auto page = weak.lock()) live.push_back(std::move(page));
    }
    return live;
}

class BridgeServer::Listener : public std::enable_shared_from_this<Listener> {
  public:
    Listener(asio::any_io_executor executor, std::shared_ptr<Shared> shared)
        : executor_(std::move(executor)),
          acceptor_(asio::make_strand(executor_)),
          shared_(std::move(shared)) {}

    // The preferred port when it is free, else one the system picks.
    std::expected<std::uint16_t, DesktopError> open(std::uint16_t preferred) {
        boost::system::error_code error;
        if (preferred != 0 && listen_on(preferred, error)) return preferred;
        if (!listen_on(0, error))
            return std::unexpected(DesktopError{"server dell'interfaccia: " + error.message()});
        // Port 0 was bound, so the number the system chose is read back from the socket.
        return acceptor_.local_endpoint().port();
    }

    // Waits for one connection; on_accept() calls it again for the next. Each socket gets a strand
    // of its own, and the shared pointer keeps the listener alive while the wait is pending.
    void accept() {
        acceptor_.async_accept(
            asio::make_strand(executor_),
            boost::beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
    }

    // Posted to the strand because an acceptor may not be used by two threads at once.
    void close() {
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->acceptor_.close(ignored);
        });
    }

  private:
    // Each step runs only if those before it succeeded, so error keeps the first failure. An
    // acceptor left open by a failed try on the preferred port is closed before the next.
    bool listen_on(std::uint16_t port, boost::system::error_code& error) {
        const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), port);
        boost::system::error_code ignored;
        if (acceptor_.is_open()) acceptor_.close(ignored);
        acceptor_.open(loopback.protocol(), error);
        // A port of the previous run may still hold connections in TIME_WAIT.
        if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor_.bind(loopback, error);
        if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
        return !error;
    }

    void on_accept(boost::system::error_code error, tcp::socket socket) {
        // Once closed, it does not accept again and the chain of waits ends; a single failed
        // accept does not end it.
        if (!acceptor_.is_open()) return;
        if (!error) std::make_shared<HttpSession>(std::move(socket), shared_)->run();
        accept();
    }

    asio::any_io_executor executor_;
    tcp::acceptor acceptor_;
    std::shared_ptr<Shared> shared_;
};

std::expected<std::unique_ptr<BridgeServer>, DesktopError> BridgeServer::start(
    asio::any_io_executor executor, BridgeSettings settings, BridgeHandlers handlers) {
    auto shared = std::make_shared<Shared>();
    shared->settings = std::move(settings);
    shared->handlers = std::move(handlers);
    auto listener = std::make_shared<Listener>(std::move(executor), shared);
    const auto port = listener->open(shared->settings.preferred_port);
    if (!port) return std::unexpected(port.error());
    shared->host = "127.0.0.1:" + std::to_string(*port);
    shared->origin = "http://" + shared->host;
    shared->policy =
        shared->settings.content_security_policy + "; connect-src 'self' ws://" + shared->host;
    listener->accept();
    return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(shared), listener, *port));
}

BridgeServer::BridgeServer(std::shared_ptr<Shared> shared, std::shared_ptr<Listener> listener,
                           std::uint16_t port)
    : shared_(std::move(shared)), listener_(std::move(listener)), port_(port) {}

// A second stop() after an explicit one is harmless to the listener: the error of closing it again
// is ignored.
BridgeServer::~BridgeServer() {
    stop();
}

void BridgeServer::broadcast(const std::string& frame) {
    for (const auto& page : shared_->live_pages()) page->send(frame);
}

void BridgeServer::stop() {
    listener_->close();
    for (const auto& page : shared_->live_pages()) page->close();
}

}  // namespace velmora::desktop
