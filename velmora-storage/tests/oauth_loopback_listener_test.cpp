#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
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

// A browser's request on its own connection; the status code of the answer (0 when none).
int browse(std::uint16_t port, std::string_view target) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({asio::ip::address_v4::loopback(), port}, error);
    if (error) return 0;
    const std::string request =
        "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    asio::write(socket, asio::buffer(request), error);
    std::string reply;
    reply.resize(4096);
    const std::size_t got = asio::read(socket, asio::buffer(reply), error);
    reply.resize(got);
    return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0;
}

class OAuthLoopbackListenerTest : public ::testing::Test {
  protected:
    // Parameters, not lambda captures: they live in the coroutine's own frame.
    static Task<void> wait_into(OAuthLoopbackListener& listener, std::string state,
                                std::optional<Result<crypto::LockedText>>& outcome) {
        outcome.emplace(co_await listener.wait_for_code(std::move(state)));
    }

    void wait_in_background(OAuthLoopbackListener& listener, std::string state,
                            std::optional<Result<crypto::LockedText>>& outcome) {
        asio::co_spawn(io_, wait_into(listener, std::move(state), outcome),
                       [](std::exception_ptr) {});
    }

    // Waits for the code on a free port while the browser sends targets one after the other.
    std::optional<Result<crypto::LockedText>> wait_while_browsing(
        std::vector<std::string> targets) {
        Result<OAuthLoopbackListener> listener = OAuthLoopbackListener::open(io_.get_executor(), 0);
        EXPECT_TRUE(listener);
        std::optional<Result<crypto::LockedText>> outcome;
        wait_in_background(*listener, "state-1", outcome);
        std::thread browser([this, port = listener->port(), targets] {
            for (const std::string& target : targets) statuses_.push_back(browse(port, target));
        });
        io_.run_for(10s);
        browser.join();
        return outcome;
    }

    asio::io_context io_;
    std::vector<int> statuses_;
};

TEST_F(OAuthLoopbackListenerTest, OnlyTheRedirectWithTheExpectedStateGivesTheCode) {
    const auto outcome = wait_while_browsing(
        {"/favicon.ico", "/?code=evil&state=other", "/?code=evil", "/?code=4%2F0Ab&state=state-1"});
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->view(), "4/0Ab");
    EXPECT_EQ(statuses_, (std::vector<int>{404, 400, 400, 200}));
}

TEST_F(OAuthLoopbackListenerTest, AProviderErrorEndsTheWait) {
    const auto outcome = wait_while_browsing({"/?error=access_denied&state=state-1"});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome,
              std::unexpected(StorageError::backend("autorizzazione non concessa: access_denied")));
}

TEST_F(OAuthLoopbackListenerTest, AnIdleConnectionDoesNotHoldUpTheRedirect) {
    Result<OAuthLoopbackListener> listener = OAuthLoopbackListener::open(io_.get_executor(), 0);
    ASSERT_TRUE(listener);
    tcp::socket idle(io_);
    idle.connect({asio::ip::address_v4::loopback(), listener->port()});
    const auto outcome = [&] {
        std::thread browser([port = listener->port()] { browse(port, "/?code=c&state=s"); });
        std::optional<Result<crypto::LockedText>> result;
        wait_in_background(*listener, "s", result);
        io_.run_for(10s);
        browser.join();
        return result;
    }();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->view(), "c");
}

TEST_F(OAuthLoopbackListenerTest, ListensOnLoopbackOnly) {
    Result<OAuthLoopbackListener> listener = OAuthLoopbackListener::open(io_.get_executor(), 0);
    ASSERT_TRUE(listener);
    ifaddrs* interfaces = nullptr;
    ASSERT_EQ(::getifaddrs(&interfaces), 0);
    std::optional<asio::ip::address_v4> outside;
    for (const ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
        if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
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

TEST_F(OAuthLoopbackListenerTest, ABusyPortIsABackendError) {
    Result<OAuthLoopbackListener> first = OAuthLoopbackListener::open(io_.get_executor(), 0);
    ASSERT_TRUE(first);
    const Result<OAuthLoopbackListener> second =
        OAuthLoopbackListener::open(io_.get_executor(), first->port());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, StorageErrorKind::Backend);
}

TEST_F(OAuthLoopbackListenerTest, CancellingTheWaitEndsIt) {
    using namespace asio::experimental::awaitable_operators;
    Result<OAuthLoopbackListener> listener = OAuthLoopbackListener::open(io_.get_executor(), 0);
    ASSERT_TRUE(listener);
    std::optional<bool> timed_out;
    auto wait = [&]() -> Task<void> {
        asio::steady_timer timer(io_, 50ms);
        const auto first =
            co_await (listener->wait_for_code("s") || timer.async_wait(asio::use_awaitable));
        timed_out = first.index() == 1;
    };
    asio::co_spawn(io_, wait(), [](std::exception_ptr) {});
    io_.run_for(5s);
    EXPECT_EQ(timed_out, true);
}

}  // namespace
}  // namespace velmora::storage::oauth_loopback_listener_test
