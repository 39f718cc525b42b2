/*
 * Exercises an OAuth session against a fake server that acts as both the token endpoint and the
 * API. The server numbers the tokens it issues, so the number in a token tells which refresh
 * produced it and a repeated number shows that a token was reused. The fixture's members steer the
 * server's replies and the session's clock, and run_task drives the session's coroutines to
 * completion one at a time. The tests cover expiry, a 401 from the API, the origins a token may be
 * sent to, refresh-token rotation, failed refreshes and the wiping of secrets.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <velmora/cp-client/testing/freed_memory_probe.hpp>
#include <velmora/storage/oauth_session.hpp>
#include <velmora/storage/testing/fake_http_server.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::oauth_session_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::run_task;

// A token endpoint that issues "access-N" (optionally with a new refresh token) and an API
// path "/api" that answers with a status the test sets.
class OAuthSessionTest : public ::testing::Test {
  protected:
    FakeReply serve(const FakeRequest& request) {
        if (request.target == "/oauth2/token") {
            // Counted before the status is looked at, so a failed refresh uses up a number too:
            // after one success, a 500 and a 401, the next token is access-4.
            const int n = ++refreshes_;
            if (token_status_ != 200)
                return {static_cast<unsigned>(token_status_.load()), {}, "no"};
            // With rotation on, the first reply reads
            // {"access_token":"access-1","refresh_token":"refresh-1","expires_in":3600}.
            std::string body = R"({"access_token":"access-)" + std::to_string(n) + R"(")";
            if (rotate_) body += R"(,"refresh_token":"refresh-)" + std::to_string(n) + R"(")";
            return {200, {}, body + R"(,"expires_in":3600})"};
        }
        return {static_cast<unsigned>(api_status_.load()), {}, "api"};
    }

    // The callback and the clock capture this, so a session must not outlive the fixture; in the
    // tests it is a local of the test body.
    OAuthSession make_session(std::string refresh_token = "refresh-0") {
        OAuthSessionOptions options{
            .endpoint = dropbox_token_endpoint("key", server_.url("")),
            .bearer_origins = {server_.url("")},
            .on_refresh_token_rotated = [this](const crypto::LockedText& replaced,
                                               const crypto::LockedText& rotated) -> Task<void> {
                // Stored only after a suspension, as a write to a store would be.
                co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                           boost::asio::use_awaitable);
                // Both tokens are read after the suspension, so the session has to keep them alive
                // until the callback has finished.
                replaced_.emplace_back(replaced.view());
                rotated_.emplace_back(rotated.view());
            },
            .clock = [this] { return now_.load(); }};
        return OAuthSession(*HttpClient::create({5s, 2s, std::nullopt}),
                            crypto::LockedText(refresh_token), std::move(options));
    }

    HttpRequest api_request(std::string url) {
        HttpRequest request;
        request.method = HttpMethod::Post;
        request.url = std::move(url);
        request.headers = {{"Content-Type", "application/json"}};
        return request;
    }

    // Takes the header from the API requests alone, leaving out the refreshes; at() throws if such
    // a request came without one, so a missing token cannot pass unnoticed.
    std::vector<std::string> authorizations() {
        std::vector<std::string> seen;
        for (const FakeRequest& request : server_.requests()) {
            if (request.target == "/api") seen.push_back(request.headers.at("authorization"));
        }
        return seen;
    }

    // Atomic, so that the server's handler may run on another thread while a test changes or reads
    // them.
    std::atomic<int> refreshes_{0};
    std::atomic<int> token_status_{200};
    std::atomic<int> api_status_{200};
    std::atomic<bool> rotate_{false};
    // The time the session sees, moved only by the tests, so expiry can be checked to the second
    // without real waiting.
    std::atomic<TokenCache::Clock::time_point> now_{TokenCache::Clock::time_point{} + 1000h};
    std::vector<std::string> replaced_;
    std::vector<std::string> rotated_;
    // Declared last: the handler uses the members above, so they must exist before the server
    // starts and remain until it is destroyed.
    FakeHttpServer server_{[this](const FakeRequest& request) { return serve(request); }};
};

TEST_F(OAuthSessionTest, OneRefreshServesUntilTheTokenGoesStale) {
    OAuthSession session = make_session();
    const Result<AccessToken> first = run_task(session.access_token());
    const Result<AccessToken> second = run_task(session.access_token());
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)->view(), "access-1");
    EXPECT_EQ((*second)->view(), "access-1");
    EXPECT_EQ(refreshes_, 1);

    const FakeRequest refresh = server_.requests().front();
    EXPECT_EQ(refresh.method, "POST");
    EXPECT_EQ(refresh.headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(refresh.body, "grant_type=refresh_token&refresh_token=refresh-0&client_id=key");

    // expires_in 3600 gives 3540 s; at exactly that instant the token is stale.
    now_ = now_.load() + 3539s;
    EXPECT_EQ((*run_task(session.access_token()))->view(), "access-1");
    // 3539 s + 1 s reaches the limit of 3540 s exactly, so the next call refreshes again.
    now_ = now_.load() + 1s;
    EXPECT_EQ((*run_task(session.access_token()))->view(), "access-2");
}

TEST_F(OAuthSessionTest, SendAddsTheBearerTokenAndA401EmptiesTheSlot) {
    OAuthSession session = make_session();
    const Result<HttpResponse> ok = run_task(session.send(api_request(server_.url("/api"))));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);

    api_status_ = 401;
    // The 401 is handed back as a response rather than retried. What it changes is the next send,
    // which fetches a new token, hence access-1 twice and then access-2.
    const Result<HttpResponse> refused = run_task(session.send(api_request(server_.url("/api"))));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    api_status_ = 200;
    ASSERT_TRUE(run_task(session.send(api_request(server_.url("/api")))));
    EXPECT_EQ(authorizations(),
              (std::vector<std::string>{"Bearer access-1", "Bearer access-1", "Bearer access-2"}));
}

TEST_F(OAuthSessionTest, TheTokenGoesToTheConfiguredOriginsOnly) {
    OAuthSession session = make_session();
    FakeHttpServer elsewhere([](const FakeRequest&) { return FakeReply{200, {}, ""}; });
    // The second address starts with the allowed origin, but text before an @ is only user
    // information and the host is what follows it, so comparing leading characters would wrongly
    // let it through. The host of the third merely begins with the loopback address, and the last
    // has no origin at all.
    for (const std::string& url :
         std::vector<std::string>{elsewhere.url("/api"), server_.url("") + "@evil.example/api",
                                  "https://127.0.0.1.evil.example/api", "/api"}) {
        const Result<HttpResponse> reply = run_task(session.send(api_request(url)));
        ASSERT_FALSE(reply) << url;
        EXPECT_EQ(reply.error().kind, StorageErrorKind::Backend) << url;
    }
    EXPECT_EQ(elsewhere.request_count(), 0u);
    // Nothing was even refreshed for them.
    EXPECT_EQ(refreshes_, 0);
}

TEST_F(OAuthSessionTest, ARotatedRefreshTokenReplacesTheHeldOne) {
    rotate_ = true;
    OAuthSession session = make_session();
    // The owner has the new token before the access token is handed out.
    const bool stored_before_use = run_task([&]() -> Task<bool> {
        const Result<AccessToken> token = co_await session.access_token();
        // Checked inside the coroutine, right after the token arrives, so a callback that was
        // merely started and not awaited would be caught with rotated_ still empty.
        co_return token.has_value() && rotated_.size() == 1;
    }());
    EXPECT_TRUE(stored_before_use);
    EXPECT_EQ(rotated_, std::vector<std::string>{"refresh-1"});
    EXPECT_EQ(replaced_, std::vector<std::string>{"refresh-0"});
    EXPECT_EQ(session.refresh_token()->view(), "refresh-1");

    // Makes the next call refresh, which reveals the refresh token the session now sends and lets
    // a second rotation report refresh-1 as the one replaced.
    session.forget_token();
    ASSERT_TRUE(run_task(session.access_token()));
    EXPECT_EQ(server_.requests().back().body,
              "grant_type=refresh_token&refresh_token=refresh-1&client_id=key");
    EXPECT_EQ(rotated_, (std::vector<std::string>{"refresh-1", "refresh-2"}));
    EXPECT_EQ(replaced_, (std::vector<std::string>{"refresh-0", "refresh-1"}));
}

TEST_F(OAuthSessionTest, AFailedRefreshLeavesTheSlotAsItWas) {
    OAuthSession session = make_session();
    ASSERT_TRUE(run_task(session.access_token()));
    now_ = now_.load() + 3540s;
    token_status_ = 500;
    EXPECT_EQ(run_task(session.access_token()),
              std::unexpected(
                  StorageError::backend("refresh token Dropbox: 500 Internal Server Error no")));
    // A 401 from the token endpoint has an error of its own, auth_revoked, unlike the 500, which
    // stays a backend error with its status and body in the text.
    token_status_ = 401;
    EXPECT_EQ(run_task(session.access_token()), std::unexpected(StorageError::auth_revoked()));
    // Stale stays stale: nothing was stored.
    token_status_ = 200;
    EXPECT_EQ((*run_task(session.access_token()))->view(), "access-4");
}

TEST_F(OAuthSessionTest, AnUnreachableEndpointIsOffline) {
    std::string origin;
    {
        // Lives only to the end of this scope, leaving an origin where its server no longer
        // listens.
        FakeHttpServer gone([](const FakeRequest&) { return FakeReply{}; });
        origin = gone.url("");
    }
    OAuthSessionOptions options{.endpoint = dropbox_token_endpoint("key", origin),
                                .bearer_origins = {origin},
                                .on_refresh_token_rotated = {},
                                .clock = {}};
    OAuthSession session(*HttpClient::create({5s, 2s, std::nullopt}), crypto::LockedText("r"),
                         std::move(options));
    // The session holds no access token yet, so it is the refresh that fails first.
    EXPECT_EQ(run_task(session.send(api_request(origin + "/api"))),
              std::unexpected(StorageError::offline()));
}

// Uses its own server, because the fixture's tokens contain no slash to escape and would look the
// same in the HTTP library's buffers as when read.
TEST(OAuthSessionRefresh, TheTokensAndTheReplyAreWipedBeforeTheyAreFreed) {
    using cp_client::testing::FreedMatch;
    using cp_client::testing::FreedMemoryProbe;
    if (!FreedMemoryProbe::available()) GTEST_SKIP() << "needs a sanitizer's free hook";
    // Escaped in the reply, so the HTTP library's buffers, which hold the reply as sent, never
    // match the tokens as read.
    const std::string access = "EwBwA8l6BAAU7p9QDpi/fQ3A9X8zW7vY6uT5sR4qP3oN2mL1k";
    const std::string rotated = "M.C5_BAY.0.U.-Cg/Ed3fQ9zX8wV7uT6sR5qP4oN3mL2kJ1i";
    const std::string body =
        R"({"token_type":"Bearer","expires_in":3600,)"
        R"("access_token":"EwBwA8l6BAAU7p9QDpi\/fQ3A9X8zW7vY6uT5sR4qP3oN2mL1k",)"
        R"("refresh_token":"M.C5_BAY.0.U.-Cg\/Ed3fQ9zX8wV7uT6sR5qP4oN3mL2kJ1i"})";
    FakeHttpServer server([&](const FakeRequest&) { return FakeReply{200, {}, body}; });
    const struct {
        const char* what;
        std::vector<std::string_view> secrets;
        FreedMatch match;
    } cases[] = {
        {"the tokens as read", {access, rotated}, FreedMatch::Inside},
        // The HTTP library keeps the reply inside larger buffers of its own: only a block that
        // is the reply's body counts.
        {"the reply's body", {body}, FreedMatch::WholeBlock},
    };
    for (const auto& c : cases) {
        std::optional<FreedMemoryProbe> probe(std::in_place, c.secrets, c.match);
        {
            // The scope ends the session as well as the result, so the refresh token it holds and
            // its access token are released before the probe is read.
            OAuthSession session(*HttpClient::create({5s, 2s, std::nullopt}),
                                 crypto::LockedText("refresh-0"),
                                 {.endpoint = microsoft_token_endpoint("app", server.url("")),
                                  .bearer_origins = {server.url("")},
                                  .on_refresh_token_rotated = {},
                                  .clock = {}});
            const Result<AccessToken> token = run_task(session.access_token());
            ASSERT_TRUE(token) << token.error().message();
            EXPECT_EQ((*token)->view(), access);
            // The rotated token replaces the held one even when no callback is set.
            EXPECT_EQ(session.refresh_token()->view(), rotated);
        }
        EXPECT_EQ(probe->blocks_found(), 0U) << c.what;
    }
}

}  // namespace
}  // namespace velmora::storage::oauth_session_test
