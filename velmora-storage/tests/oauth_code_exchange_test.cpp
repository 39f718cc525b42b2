#include <gtest/gtest.h>

#include <velmora/storage/oauth_authorize_url.hpp>
#include <velmora/storage/oauth_code_exchange.hpp>
#include <velmora/storage/testing/fake_http_server.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::oauth_code_exchange_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::run_task;

Result<OAuthGrant> exchange_with(const OAuthTokenEndpoint& endpoint) {
    const HttpClient http = *HttpClient::create({5s, 2s, std::nullopt});
    const crypto::LockedText code("4/0Ab");
    return run_task(exchange_authorization_code(
        http, endpoint,
        {.code = code, .code_verifier = "verifier", .redirect_address = kOAuthRedirectAddress}));
}

TEST(OAuthCodeExchangeTest, SendsTheCodeWithTheVerifierAndReturnsBothTokens) {
    FakeHttpServer server([](const FakeRequest&) {
        return FakeReply{200, {}, R"({"access_token":"a","expires_in":3600,"refresh_token":"r"})"};
    });
    const Result<OAuthGrant> grant =
        exchange_with(google_token_endpoint("id", "GOCSPX-s", server.url("")));
    ASSERT_TRUE(grant) << grant.error().message();
    EXPECT_EQ(grant->access_token->view(), "a");
    EXPECT_EQ(grant->refresh_token->view(), "r");
    EXPECT_EQ(grant->lifetime, 3540s);
    const FakeRequest sent = server.requests().at(0);
    EXPECT_EQ(sent.target, "/token");
    EXPECT_EQ(sent.body,
              "grant_type=authorization_code&code=4%2F0Ab"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A53682&code_verifier=verifier"
              "&client_id=id&client_secret=GOCSPX-s");
}

TEST(OAuthCodeExchangeTest, ALinkingWithoutARefreshTokenIsRefused) {
    const struct {
        FakeReply reply;
        StorageError error;
    } cases[] = {
        {{200, {}, R"({"access_token":"a"})"},
         StorageError::backend("risposta senza refresh_token")},
        {{400, {}, R"({"error":"invalid_grant"})"}, StorageError::auth_revoked()},
        {{500, {}, "down"},
         StorageError::backend("codice di autorizzazione Dropbox: 500 Internal Server Error down")},
    };
    for (const auto& c : cases) {
        FakeHttpServer server([&](const FakeRequest&) { return c.reply; });
        EXPECT_EQ(exchange_with(dropbox_token_endpoint("key", server.url(""))),
                  std::unexpected(c.error))
            << c.reply.body;
    }
}

}  // namespace
}  // namespace velmora::storage::oauth_code_exchange_test
