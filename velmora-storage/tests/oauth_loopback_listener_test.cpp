/*
 * Plays the browser's side of an OAuth redirect against the loopback listener and checks both what
 * the waiting side gets and what page the browser gets. The listener's coroutine runs on the test
 * thread through io_, while a second thread makes blocking connections; what that thread gathers
 * is read only after it has been joined, so no lock guards it. The waits expect the state S and
 * fill in an outcome when they end, which is what the loops driving io_ watch for. Further tests
 * cover the addresses listened on, a port already taken and cancellation.
 */
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <thread>
#include <velmora/storage/oauth_loopback_listener.hpp>

namespace velmora::storage::oauth_loopback_listener_test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// What a browser does on one connection: the pieces it writes, with a pause between them.
struct Visit {
    // Several pieces make the listener assemble one request from separate reads; no pieces at all
    // means a connection that sends no request.
    std::vector<std::string> pieces;
};

Visit get(std::string_view target) {
    return {{"GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost:53682\r\n\r\n"}};
}

// The whole reply to one visit ("" when none came).
std::string visit(const tcp::endpoint& listener, const Visit& visit) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(listener, error);
    if (error) return {};
    for (const std::string& piece : visit.pieces) {
        if (&piece != &visit.pieces.front()) std::this_thread::sleep_for(100ms);
        asio::write(socket, asio::buffer(piece), error);
    }
    // Ending the sending side gives the listener an end of stream at once, while this side can
    // still read a reply if one comes.
    if (visit.pieces.empty()) socket.shutdown(tcp::socket::shutdown_send, error);
    // Reads until the listener closes the connection or the buffer is full, so an end of stream in
    // error is expected and the count read sets the string's length.
    std::string reply(16384, '\0');
    reply.resize(asio::read(socket, asio::buffer(reply), error));
    return reply;
}

std::string status_of(std::string_view reply) {
    // The status is the three characters after the nine of "HTTP/1.1 ", so a reply shorter than 12
    // has none.
    return reply.size() >= 12 ? std::string(reply.substr(9, 3)) : std::string();
}

// The length is passed in as a number instead of being measured, which keeps the Content-Length
// check independent of the text built here. It counts bytes: the page has 175 besides the
// provider's name, two of them for the middle dot, so Dropbox gives 175 + 7 = 182.
std::string done_reply(std::string_view provider, std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(length) +
           "\r\nConnection: close\r\n\r\n<!doctype html><meta charset=utf-8><body "
           "style=\"font-family:sans-serif;padding:2rem\"><h3>Velmora \xC2\xB7 " +
           std::string(provider) +
           " collegato</h3><p>Puoi chiudere questa scheda e tornare all'app.</p></body>";
}

class OAuthLoopbackListenerTest : public ::testing::Test {
  protected:
    // Keeps references to the listener and the outcome across the wait, so both must outlive the
    // coroutine. An exception would leave the outcome empty, which the tests' assertions on it
    // then catch.
    static Task<void> wait_into(OAuthLoopbackListener& listener, std::string provider,
                                std::optional<Result<LoopbackRedirect>>& outcome) {
        outcome.emplace(co_await listener.wait_for_redirect("S", std::move(provider)));
    }

    // Waits for the redirect on a free port while the browser makes the visits in turn; the
    // replies land in replies_.
    std::optional<Result<LoopbackRedirect>> wait_while_visiting(
        std::vector<Visit> visits, std::string provider = "Dropbox",
        std::optional<tcp::endpoint> at = std::nullopt) {
        // An io_context that has run out of work stays stopped until restarted, and a test may
        // come here several times with the same io_.
        io_.restart();
        Result<OAuthLoopbackListener> listener = OAuthLoopbackListener::open(io_.get_executor(), 0);
        EXPECT_TRUE(listener);
        std::optional<Result<LoopbackRedirect>> outcome;
        asio::co_spawn(io_, wait_into(*listener, std::move(provider), outcome),
                       [](std::exception_ptr) {});
        tcp::endpoint endpoint = at.value_or(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        // The system picks the listener's port at open, so it is filled in here whatever port the
        // caller's address had.
        endpoint.port(listener->port());
        std::thread browser([this, endpoint, visits] {
            for (const Visit& one : visits) replies_.push_back(visit(endpoint, one));
        });
        // Runs one handler at a time to stop as soon as the outcome is there; ten seconds without
        // a handler end the loop with the outcome still empty.
        while (!outcome && io_.run_one_for(10s) > 0) {
        }
        // Gives handlers still pending after the wait a short time to finish before the listener
        // goes away.
        io_.run_for(50ms);
        browser.join();
        return outcome;
    }

    asio::io_context io_;
    std::vector<std::string> replies_;
};

TEST_F(OAuthLoopbackListenerTest, TheCodeGetsTheProvidersPage) {
    const struct {
        std::string provider;
        std::size_t length;
    } cases[] = {{"Dropbox", 182}, {"OneDrive", 183}, {"Google Drive", 187}};
    for (const auto& c : cases) {
        replies_.clear();
        const auto outcome = wait_while_visiting({get("/?code=abc123&state=S")}, c.provider);
        ASSERT_TRUE(outcome && *outcome) << c.provider;
        EXPECT_EQ((*outcome)->kind, LoopbackRedirect::Kind::Code);
        EXPECT_EQ((*outcome)->code.view(), "abc123");
        ASSERT_EQ(replies_.size(), 1u);
        EXPECT_EQ(replies_[0], done_reply(c.provider, c.length));
    }
}

TEST_F(OAuthLoopbackListenerTest, ARefusalOrAMissingCodeEndsTheWaitWithTheFailurePage) {
    // An error parameter wins over a code sent with it and counts as a refusal even when its value
    // is empty; an empty code counts the same as no code.
    const struct {
        std::string target;
        LoopbackRedirect::Kind kind;
        std::string error;
    } cases[] = {
        {"/?error=access_denied&code=abc&state=S", LoopbackRedirect::Kind::Refused,
         "access_denied"},
        {"/?state=S&error=", LoopbackRedirect::Kind::Refused, ""},
        {"/?state=S", LoopbackRedirect::Kind::NoCode, ""},
        {"/?code=&state=S", LoopbackRedirect::Kind::NoCode, ""},
    };
    for (const auto& c : cases) {
        replies_.clear();
        const auto outcome = wait_while_visiting({get(c.target)});
        ASSERT_TRUE(outcome && *outcome) << c.target;
        EXPECT_EQ((*outcome)->kind, c.kind) << c.target;
        EXPECT_EQ((*outcome)->error, c.error) << c.target;
        ASSERT_EQ(replies_.size(), 1u);
        EXPECT_EQ(status_of(replies_[0]), "200");
        EXPECT_NE(replies_[0].find("Autorizzazione non riuscita"), std::string::npos);
        EXPECT_EQ(replies_[0].find("collegato"), std::string::npos);
    }
}

TEST_F(OAuthLoopbackListenerTest, StrayRequestsLeaveTheWaitGoing) {
    // Its code and state would be accepted, so the 400 it gets is due to the oversized head.
    const std::string long_head =
        "GET /?code=long&state=S HTTP/1.1\r\nX-Pad: " + std::string(5000, 'a') + "\r\n\r\n";
    const auto outcome = wait_while_visiting({
        get("/favicon.ico"),
        Visit{},
        get("/?code=planted&state=other"),
        get("/?code=planted"),
        {{long_head}},
        {{"GET /?code=split&st", "ate=S HTTP/1.1\r\nHost: localhost\r\n\r\n"}},
    });
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->code.view(), "split");
    std::vector<std::string> statuses;
    for (const std::string& reply : replies_) statuses.push_back(status_of(reply));
    // In the order of the visits: an unknown path, a connection without a request, a wrong state,
    // no state, the long head, and at last the split request that ends the wait.
    EXPECT_EQ(statuses, (std::vector<std::string>{"404", "", "400", "400", "400", "200"}));
}

TEST_F(OAuthLoopbackListenerTest, AnIdleConnectionDoesNotHoldUpTheRedirect) {
    Result<OAuthLoopbackListener> listener = OAuthLoopbackListener::open(io_.get_executor(), 0);
    ASSERT_TRUE(listener);
    tcp::socket idle(io_);
    // The system completes this connection from the listening socket's queue before the wait has
    // started, so it is in line ahead of the browser's.
    idle.connect({asio::ip::address_v4::loopback(), listener->port()});
    std::optional<Result<LoopbackRedirect>> outcome;
    asio::co_spawn(io_, wait_into(*listener, "Dropbox", outcome), [](std::exception_ptr) {});
    std::thread browser([port = listener->port()] {
        visit({asio::ip::address_v4::loopback(), port}, get("/?code=c&state=S"));
    });
    while (!outcome && io_.run_one_for(10s) > 0) {
    }
    browser.join();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->code.view(), "c");
}

// Open and quiet: the listener has neither answered nor closed it.
bool still_waiting(tcp::socket& socket) {
    // Without data a non-blocking read reports would_block; a reply would yield a byte and a
    // closed connection an end of stream.
    socket.non_blocking(true);
    char byte = 0;
    boost::system::error_code error;
    socket.read_some(asio::buffer(&byte, 1), error);
    return error == asio::error::would_block;
}

TEST_F(OAuthLoopbackListenerTest, IdleConnectionsDoNotHoldOffTheOthers) {
    Result<OAuthLoopbackListener> listener = OAuthLoopbackListener::open(io_.get_executor(), 0);
    ASSERT_TRUE(listener);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), listener->port());
    std::optional<Result<LoopbackRedirect>> outcome;
    asio::co_spawn(io_, wait_into(*listener, "Dropbox", outcome), [](std::exception_ptr) {});
    std::string stray_reply;
    std::vector<bool> idle_waiting;
    std::thread browser([&] {
        asio::io_context io;
        std::vector<tcp::socket> idle;
        for (int i = 0; i < 3; ++i) idle.emplace_back(io).connect(endpoint);
        // A listener serving connections one after another would answer this request only after
        // dropping the idle ones, and they would then read as closed.
        stray_reply = visit(endpoint, get("/favicon.ico"));
        // Answered while the idle ones are all still inside their own limit.
        for (tcp::socket& socket : idle) idle_waiting.push_back(still_waiting(socket));
        replies_.push_back(visit(endpoint, get("/?code=c&state=S")));
    });
    while (!outcome && io_.run_one_for(10s) > 0) {
    }
    browser.join();
    EXPECT_EQ(status_of(stray_reply), "404");
    EXPECT_EQ(idle_waiting, std::vector<bool>(3, true));
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->code.view(), "c");
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0], done_reply("Dropbox", 182));
}

TEST_F(OAuthLoopbackListenerTest, TheRedirectIsAlsoTakenOnIpv6Loopback) {
    // Binds a socket to the IPv6 loopback first, so a machine without one skips the test instead
    // of failing it.
    tcp::acceptor probe(io_);
    boost::system::error_code error;
    probe.open(tcp::v6(), error);
    if (!error) probe.bind({asio::ip::address_v6::loopback(), 0}, error);
    if (error) GTEST_SKIP() << "no IPv6 loopback";
    probe.close();
    const auto outcome = wait_while_visiting({get("/?code=six&state=S")}, "Dropbox",
                                             tcp::endpoint(asio::ip::address_v6::loopback(), 0));
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->code.view(), "six");
}

TEST_F(OAuthLoopbackListenerTest, ListensOnLoopbackOnly) {
    Result<OAuthLoopbackListener> listener = OAuthLoopbackListener::open(io_.get_executor(), 0);
    ASSERT_TRUE(listener);
    ifaddrs* interfaces = nullptr;
    ASSERT_EQ(::getifaddrs(&interfaces), 0);
    std::optional<asio::ip::address_v4> outside;
    for (const ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
        // An interface may have no address, and only an IPv4 entry may be cast to sockaddr_in
        // below.
        if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
        // sin_addr is in network byte order, while address_v4 takes the number in host order.
        const asio::ip::address_v4 v4(ntohl(address->sin_addr.s_addr));
        if (!v4.is_loopback()) outside = v4;
    }
    ::freeifaddrs(interfaces);
    if (!outside) GTEST_SKIP() << "no interface besides loopback";
    tcp::socket socket(io_);
    boost::system::error_code error;
    socket.connect({*outside, listener->port()}, error);
    EXPECT_EQ(error, asio::error::connection_refused);
}

TEST_F(OAuthLoopbackListenerTest, ABusyPortIsABackendErrorWithTheSystemsMessage) {
    Result<OAuthLoopbackListener> first = OAuthLoopbackListener::open(io_.get_executor(), 0);
    ASSERT_TRUE(first);
    const Result<OAuthLoopbackListener> second =
        OAuthLoopbackListener::open(io_.get_executor(), first->port());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, StorageErrorKind::Backend);
    EXPECT_EQ(second.error().detail,
              boost::system::error_code(asio::error::address_in_use).message());
}

TEST_F(OAuthLoopbackListenerTest, CancellingTheWaitEndsIt) {
    using namespace asio::experimental::awaitable_operators;
    Result<OAuthLoopbackListener> listener = OAuthLoopbackListener::open(io_.get_executor(), 0);
    ASSERT_TRUE(listener);
    std::optional<bool> timed_out;
    // Kept in a named variable because the coroutine reaches its captures through the closure,
    // which must exist as long as it runs.
    auto wait = [&]() -> Task<void> {
        asio::steady_timer timer(io_, 50ms);
        // The operator cancels the side still running when the other finishes, and resumes only
        // after both have ended. Index 1 means the timer came first, so a wait that ignored
        // cancellation would leave timed_out empty when run_for gives up after 5 s.
        const auto first = co_await (listener->wait_for_redirect("S", "Dropbox") ||
                                     timer.async_wait(asio::use_awaitable));
        timed_out = first.index() == 1;
    };
    asio::co_spawn(io_, wait(), [](std::exception_ptr) {});
    io_.run_for(5s);
    EXPECT_EQ(timed_out, true);
}

}  // namespace
}  // namespace velmora::storage::oauth_loopback_listener_test
