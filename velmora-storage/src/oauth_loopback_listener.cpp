#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <velmora/storage/oauth_loopback_listener.hpp>
#include <velmora/storage/query_param.hpp>
#include <velmora/types/task_set.hpp>

namespace velmora::storage {
namespace {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

// A browser may open a connection and send nothing on it (a preconnect), and so may any local
// program: connections are served side by side, each under its own head limit, so none of
// them holds up the redirect that comes on another one.
constexpr std::chrono::seconds kHeadReadLimit{3};
constexpr std::size_t kHeadBytes = 4096;
constexpr std::size_t kServedAtOnce = 8;

constexpr std::string_view kFailedPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Velmora</title>"
    "<p>Autorizzazione non riuscita: torna a Velmora e riprova.</p>";
constexpr std::string_view kRefusedPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Velmora</title>"
    "<p>Richiesta non valida.</p>";

std::string done_page(std::string_view provider) {
    return fmt::format(
        "<!doctype html><meta charset=utf-8><body style=\"font-family:sans-serif;padding:2rem\">"
        "<h3>Velmora \u00b7 {} collegato</h3><p>Puoi chiudere questa scheda e tornare all'app."
        "</p></body>",
        provider);
}

std::string reply_text(std::string_view status, std::string_view page) {
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        status, page.size(), page);
}

// Equal texts, in a time that does not depend on where they differ.
bool same_state(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

struct RequestLine {
    std::string_view method;
    std::string_view target;
};

RequestLine request_line(std::string_view head) {
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    RequestLine parts;
    const auto method_end = line.find(' ');
    parts.method = line.substr(0, method_end);
    if (method_end == line.npos) return parts;
    const std::string_view rest = line.substr(method_end + 1);
    parts.target = rest.substr(0, rest.find(' '));
    return parts;
}

// What one request decided: nothing (keep waiting), or the end of the wait.
struct Judgement {
    std::string reply;
    std::optional<LoopbackRedirect> redirect;
};

Judgement judge(std::string_view head, std::string_view expected_state, std::string_view provider) {
    const RequestLine line = request_line(head);
    if (line.method != "GET" || target_path(line.target) != "/") {
        return {reply_text("404 Not Found", kRefusedPage), std::nullopt};
    }
    const std::optional<std::string> state = query_param_value(line.target, "state");
    if (!state || !same_state(*state, expected_state)) {
        return {reply_text("400 Bad Request", kRefusedPage), std::nullopt};
    }
    if (std::optional<std::string> error = query_param_value(line.target, "error")) {
        return {reply_text("200 OK", kFailedPage),
                LoopbackRedirect{.kind = LoopbackRedirect::Kind::Refused, .error = *error}};
    }
    std::optional<std::string> code = query_param_value(line.target, "code");
    if (!code || code->empty()) {
        return {reply_text("200 OK", kFailedPage),
                LoopbackRedirect{.kind = LoopbackRedirect::Kind::NoCode, .error = {}}};
    }
    LoopbackRedirect redirect{
        .kind = LoopbackRedirect::Kind::Code, .code = crypto::LockedText(*code), .error = {}};
    crypto::wipe_copy(*code);
    return {reply_text("200 OK", done_page(provider)), std::move(redirect)};
}

// The redirect that ends the wait, handed from the connection that got it to the waiting task,
// which is woken by having its accepts cancelled on its own strand (a cancellation signal sent to
// an accept that has not started yet would be lost).
class FoundRedirect : public std::enable_shared_from_this<FoundRedirect> {
  public:
    FoundRedirect(asio::strand<asio::any_io_executor> waiting_on, std::function<void()> wake)
        : waiting_on_(std::move(waiting_on)), wake_(std::move(wake)) {}

    // The first one given is kept; a later one is dropped.
    void give(LoopbackRedirect redirect) {
        {
            const std::lock_guard lock(mutex_);
            if (redirect_) return;
            redirect_ = std::move(redirect);
        }
        asio::post(waiting_on_, [found = shared_from_this()] {
            if (found->waiting_) found->wake_();
        });
    }

    std::optional<LoopbackRedirect> take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(redirect_, std::nullopt);
    }

    // On the waiting strand as the wait ends: the listener may go, and a later wake does nothing.
    void stop_waking() { waiting_ = false; }

  private:
    asio::strand<asio::any_io_executor> waiting_on_;
    std::function<void()> wake_;
    bool waiting_ = true;  // used on waiting_on_ only
    std::mutex mutex_;
    std::optional<LoopbackRedirect> redirect_;  // guarded by mutex_
};

// Owns all it uses: once the wait has ended it may still be finishing, cancelled.
Task<bool> serve_connection(tcp::socket socket, std::string expected_state, std::string provider,
                            std::shared_ptr<FoundRedirect> found) {
    boost::beast::tcp_stream stream(std::move(socket));
    stream.expires_after(kHeadReadLimit);
    std::string head;
    const auto [read_error, read_bytes] =
        co_await asio::async_read_until(stream, asio::dynamic_buffer(head, kHeadBytes), "\r\n\r\n",
                                        asio::as_tuple(asio::use_awaitable));
    (void)read_bytes;
    Judgement judgement;
    if (read_error == asio::error::not_found) {
        judgement.reply = reply_text("400 Bad Request", kRefusedPage);
    } else if (read_error) {
        co_return false;
    } else {
        judgement = judge(head, expected_state, provider);
    }
    crypto::wipe_copy(head);
    const auto [write_error, written] = co_await asio::async_write(
        stream, asio::buffer(judgement.reply), asio::as_tuple(asio::use_awaitable));
    (void)write_error;
    (void)written;
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (!judgement.redirect) co_return false;
    found->give(std::move(*judgement.redirect));
    co_return true;
}

StorageError ended_waiting(const boost::system::error_code& error) {
    if (error == asio::error::operation_aborted) {
        return StorageError::backend("attesa dell'autorizzazione annullata");
    }
    return StorageError::backend("attesa dell'autorizzazione interrotta: " + error.message());
}

boost::system::error_code listen_on(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error && endpoint.protocol() == tcp::v6()) {
        acceptor.set_option(asio::ip::v6_only(true), error);
    }
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    return error;
}

// A machine without IPv6 loopback has nothing there to hold.
bool no_ipv6_loopback(const boost::system::error_code& error) {
    return error == asio::error::address_family_not_supported ||
           error == boost::system::errc::address_not_available;
}

}  // namespace

Result<OAuthLoopbackListener> OAuthLoopbackListener::open(asio::any_io_executor executor,
                                                          std::uint16_t port) {
    tcp::acceptor v4(executor);
    if (const auto error = listen_on(v4, {asio::ip::address_v4::loopback(), port})) {
        return std::unexpected(StorageError::backend(error.message()));
    }
    const std::uint16_t bound = v4.local_endpoint().port();
    std::optional<tcp::acceptor> v6(std::in_place, executor);
    if (const auto error = listen_on(*v6, {asio::ip::address_v6::loopback(), bound})) {
        if (!no_ipv6_loopback(error))
            return std::unexpected(StorageError::backend(error.message()));
        v6.reset();
    }
    return OAuthLoopbackListener(std::move(v4), std::move(v6));
}

std::uint16_t OAuthLoopbackListener::port() const {
    return v4_.local_endpoint().port();
}

Task<std::tuple<boost::system::error_code, tcp::socket>> OAuthLoopbackListener::accept_on(
    tcp::acceptor& acceptor) {
    // Looked at in the same turn of the strand as the accept starts: a wake never falls between.
    if (stop_accepting_) {
        co_return std::tuple{boost::system::error_code(asio::error::operation_aborted),
                             tcp::socket(acceptor.get_executor())};
    }
    co_return co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
}

Task<std::tuple<boost::system::error_code, tcp::socket>> OAuthLoopbackListener::accept_next() {
    using namespace asio::experimental::awaitable_operators;
    if (!v6_) co_return co_await accept_on(v4_);
    auto first = co_await (accept_on(v4_) || accept_on(*v6_));
    co_return std::visit([](auto& accepted) { return std::move(accepted); }, first);
}

Task<Result<LoopbackRedirect>> OAuthLoopbackListener::wait_for_redirect(std::string expected_state,
                                                                        std::string provider) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(executor);
    co_return co_await asio::co_spawn(
        strand, wait_on_strand(executor, strand, std::move(expected_state), std::move(provider)),
        asio::use_awaitable);
}

Task<Result<LoopbackRedirect>> OAuthLoopbackListener::wait_on_strand(
    asio::any_io_executor executor, asio::strand<asio::any_io_executor> strand,
    std::string expected_state, std::string provider) {
    stop_accepting_ = false;
    const auto found = std::make_shared<FoundRedirect>(std::move(strand), [this] {
        stop_accepting_ = true;
        boost::system::error_code ignored;
        v4_.cancel(ignored);
        if (v6_) v6_->cancel(ignored);
    });
    struct StopWaking {
        ~StopWaking() { found.stop_waking(); }
        FoundRedirect& found;
    } const stop_waking{*found};
    TaskSet<bool> connections(executor, kServedAtOnce);
    for (;;) {
        if (connections.pending() == kServedAtOnce) {
            (void)co_await connections.next_finished();
        } else {
            auto [accept_error, socket] = co_await accept_next();
            if (!accept_error) {
                boost::system::error_code peer_error;
                const tcp::endpoint peer = socket.remote_endpoint(peer_error);
                if (!peer_error && peer.address().is_loopback()) {
                    connections.start(
                        0, serve_connection(std::move(socket), expected_state, provider, found));
                }
            } else if (std::optional<LoopbackRedirect> redirect = found->take()) {
                co_return std::move(*redirect);
            } else {
                co_return std::unexpected(ended_waiting(accept_error));
            }
        }
        if (std::optional<LoopbackRedirect> redirect = found->take()) {
            co_return std::move(*redirect);
        }
    }
}

}  // namespace velmora::storage
