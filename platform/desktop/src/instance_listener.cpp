/*
 * Listens on a Unix socket for later starts of the program and passes their messages to one
 * handler. listen checks the path, opens an Acceptor and starts its accept loop; a connection from
 * the expected user becomes an InstanceConnection, which goes through header, body,
 * acknowledgement, handler and close in that order. Acceptor and connections stay alive through
 * the shared_ptr in their pending callbacks, so a step that starts no further operation ends the
 * connection. The handler is shared, and as connections run on separate strands, it may be called
 * for two of them at once if several threads run the executor.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>
#include <velmora/desktop/single_instance.hpp>

#include "instance_wire.hpp"

namespace velmora::desktop {
namespace {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

// The kernel recorded these credentials when the peer connected, so they do not depend on anything
// the peer sends. A failed query counts as a foreign user.
bool peer_is(local::socket& socket, uid_t owner) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return size == sizeof(peer) && peer.uid == owner;
}

// One later start's connection: its message read whole and acknowledged, then handed to the
// handler once the acknowledgement is through, and the connection closed when the handler gives
// its own. A later start that gave up has shut its side, so the acknowledgement fails and the
// request is dropped unhandled. Anything unexpected simply drops the connection.
class InstanceConnection : public std::enable_shared_from_this<InstanceConnection> {
  public:
    InstanceConnection(local::socket socket, std::shared_ptr<const InstanceHandler> handler)
        : socket_(std::move(socket)), handler_(std::move(handler)) {}

    void start() {
        // Completes when the whole header is in or an error occurs. On an error nothing holds the
        // connection any longer, and its destruction closes the socket.
        asio::async_read(socket_, asio::buffer(header_),
                         [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                             if (!error) self->read_body();
                         });
    }

  private:
    void read_body() {
        const std::uint32_t length = wire_length(header_);
        // The length is the peer's claim, so it is bounded before body_ grows to it. Zero is
        // refused too, since an empty body is not JSON.
        if (length == 0 || length > kMaxInstanceMessageBytes) return;
        body_.resize(length);
        asio::async_read(socket_, asio::buffer(body_),
                         [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                             if (!error) self->acknowledge();
                         });
    }

    void acknowledge() {
        auto message = parse_instance_message(body_);
        // Returning before the write leaves the later start without its acknowledgement, so it can
        // tell this from an accepted request.
        if (!message) return;
        message_ = std::move(*message);
        asio::async_write(
            socket_, asio::buffer(&kAcknowledgement, 1),
            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                if (!error) self->deliver();
            });
    }

    void deliver() {
        (*handler_)(std::move(message_), [self = shared_from_this()] {
            // The handler may finish on another thread, so the close is posted back to the
            // socket's strand. If the handler drops this callback without calling it, the last
            // reference goes with it and the socket closes as well.
            asio::post(self->socket_.get_executor(), [self] { self->finish(); });
        });
    }

    // The close tells the later start that its request has been handled.
    void finish() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    local::socket socket_;
    const std::shared_ptr<const InstanceHandler> handler_;
    std::array<unsigned char, kWireHeaderBytes> header_{};
    std::string body_;
    InstanceMessage message_;
};

}  // namespace

class InstanceListener::Acceptor : public std::enable_shared_from_this<Acceptor> {
  public:
    Acceptor(asio::any_io_executor executor, InstanceHandler handler, uid_t owner)
        : executor_(std::move(executor)),
          acceptor_(asio::make_strand(executor_)),
          handler_(std::make_shared<const InstanceHandler>(std::move(handler))),
          owner_(owner) {}

    boost::system::error_code open(const std::filesystem::path& path) {
        boost::system::error_code error;
        // The endpoint's constructor throws on a path that is too long; listen has ruled that out
        // with fits_socket_address.
        const local::endpoint endpoint(path.string());
        acceptor_.open(endpoint.protocol(), error);
        if (!error) acceptor_.bind(endpoint, error);
        if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
        return error;
    }

    void accept() {
        // The new socket gets a strand of its own, so a slow connection does not hold up the
        // accept loop or the other connections.
        acceptor_.async_accept(asio::make_strand(executor_), [self = shared_from_this()](
                                                                 boost::system::error_code error,
                                                                 local::socket socket) {
            // An accept that completed just before close carries no abort error, hence the second
            // test. Other errors concern one attempt, and the loop goes on.
            if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
            if (!error && peer_is(socket, self->owner_)) {
                std::make_shared<InstanceConnection>(std::move(socket), self->handler_)->start();
            }
            self->accept();
        });
    }

    void close() {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }

  private:
    // Declared before acceptor_, whose strand is built from it in the constructor.
    asio::any_io_executor executor_;
    local::acceptor acceptor_;
    const std::shared_ptr<const InstanceHandler> handler_;
    const uid_t owner_;
};

InstanceListener::InstanceListener(std::shared_ptr<Acceptor> acceptor,
                                   std::filesystem::path socket_path, int lock_fd)
    : acceptor_(std::move(acceptor)), socket_path_(std::move(socket_path)), lock_fd_(lock_fd) {}

// The lock goes last: if it were released before the unlink, a new start could take it, bind its
// own socket and have that name removed here. Connections already accepted hold their own
// reference to the handler and run on.
InstanceListener::~InstanceListener() {
    acceptor_->close();
    ::unlink(socket_path_.c_str());
    ::close(lock_fd_);
}

// Takes over lock_fd: both error returns close it, and on success the returned listener closes it
// in its destructor.
std::expected<std::unique_ptr<InstanceListener>, DesktopError> InstanceListener::listen(
    asio::any_io_executor executor, const std::filesystem::path& folder, int lock_fd,
    InstanceHandler handler, uid_t owner) {
    const std::filesystem::path path = folder / kInstanceSocketName;
    if (!fits_socket_address(path)) {
        ::close(lock_fd);
        return std::unexpected(
            DesktopError{"istanza unica: " + path.string() + ": percorso troppo lungo"});
    }
    // Whoever holds the lock owns the name: a socket still there is an earlier run's.
    ::unlink(path.c_str());
    auto acceptor = std::make_shared<Acceptor>(std::move(executor), std::move(handler), owner);
    if (const auto error = acceptor->open(path)) {
        ::close(lock_fd);
        return std::unexpected(
            DesktopError{"istanza unica: " + path.string() + ": " + error.message()});
    }
    // Needs the shared_ptr made above, because accept calls shared_from_this, which would throw
    // inside the constructor.
    acceptor->accept();
    return std::unique_ptr<InstanceListener>(
        new InstanceListener(std::move(acceptor), path, lock_fd));
}

}  // namespace velmora::desktop
