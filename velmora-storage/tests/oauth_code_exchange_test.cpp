/*
 * Runs the exchange of an authorization code for tokens against a local fake HTTP server and
 * checks both sides of it: the form body each provider receives, and how different replies become
 * a grant or an error. The tests build a provider's endpoint from the fake server's origin and
 * pass it to one shared helper, which blocks until the exchange is done, so the recorded request
 * can be read right afterwards. The last test repeats the exchange under a probe of freed memory
 * to see whether secrets remain in released blocks.
 */
#include <gtest/gtest.h>

#include <optional>
#include <velmora/cp-client/testing/freed_memory_probe.hpp>
#include <velmora/storage/oauth_authorize_url.hpp>
#include <velmora/storage/oauth_code_exchange.hpp>
#include <velmora/storage/testing/fake_http_server.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::oauth_code_exchange_test {
namespace {

using namespace std::chrono_literals;
using cp_client::testing::FreedMatch;
using cp_client::testing::FreedMemoryProbe;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::run_task;

// The text passed as missing_refresh_token is what the exchange must report when a reply has no
// usable refresh token, which lets the tests tell that case from other backend errors. The client
// and the code are locals that outlive run_task, so the coroutine can refer to them throughout.
Result<AuthorizationCodeGrant> exchange_with(const OAuthTokenEndpoint& endpoint) {
    const HttpClient http = *HttpClient::create({5s, 2s, std::nullopt});
    const crypto::LockedText code("4/0Ab");
    return run_task(exchange_authorization_code(http, endpoint,
                                                {.code = code,
                                                 .code_verifier = "verifier",
                                                 .redirect_address = kOAuthRedirectAddress,
                                                 .missing_refresh_token = "nessun token"}));
}

TEST(OAuthCodeExchangeTest, EachProviderGetsItsFieldsInItsOrder) {
    const struct {
        // The endpoint is built late, because the origin exists only once that case's server does;
        // the lambdas capture nothing, so they convert to plain function pointers.
        OAuthTokenEndpoint (*endpoint)(std::string_view origin);
        std::string_view target;
        std::string_view body;
    } cases[] = {
        {[](std::string_view origin) { return google_token_endpoint("id", "GOCSPX-s", origin); },
         "/token",
         "code=4%2F0Ab&grant_type=authorization_code&client_id=id&client_secret=GOCSPX-s"
         "&code_verifier=verifier&redirect_uri=http%3A%2F%2Flocalhost%3A53682"},
        {[](std::string_view origin) { return microsoft_token_endpoint("app", origin); },
         "/common/oauth2/v2.0/token",
         "code=4%2F0Ab&grant_type=authorization_code&client_id=app&code_verifier=verifier"
         "&redirect_uri=http%3A%2F%2Flocalhost%3A53682"
         "&scope=Files.ReadWrite.AppFolder%20offline_access"},
        {[](std::string_view origin) { return dropbox_token_endpoint("key", origin); },
         "/oauth2/token",
         "code=4%2F0Ab&grant_type=authorization_code&client_id=key&code_verifier=verifier"
         "&redirect_uri=http%3A%2F%2Flocalhost%3A53682"},
    };
    for (const auto& c : cases) {
        FakeHttpServer server([](const FakeRequest&) {
            return FakeReply{200, {}, R"({"access_token":"a","refresh_token":"r"})"};
        });
        const Result<AuthorizationCodeGrant> grant = exchange_with(c.endpoint(server.url("")));
        ASSERT_TRUE(grant) << grant.error().message();
        EXPECT_EQ(grant->access_token.view(), "a");
        EXPECT_EQ(grant->refresh_token.view(), "r");
        const FakeRequest sent = server.requests().at(0);
        EXPECT_EQ(sent.target, c.target);
        EXPECT_EQ(sent.body, c.body);
    }
}

TEST(OAuthCodeExchangeTest, RepliesAreJudgedInOrder) {
    // Longer than the 200 characters of a failed reply's body that reach the message, so the last
    // case shows the cut.
    const std::string long_body(5000, 'x');
    // A refresh token that is absent, null, a number or sought in an array counts as missing and
    // fails the exchange, whereas the access token 7 is merely read as empty. For the 401 and the
    // 400 the message carries the status and the reply's body instead.
    const struct {
        FakeReply reply;
        std::string error;  // empty: success without an access token
    } cases[] = {
        {{200, {}, R"({"refresh_token":"r","access_token":7})"}, ""},
        {{200, {}, R"({"access_token":"a"})"}, "backend: nessun token"},
        {{200, {}, R"({"access_token":"a","refresh_token":null})"}, "backend: nessun token"},
        {{200, {}, R"({"access_token":"a","refresh_token":12})"}, "backend: nessun token"},
        {{200, {}, R"(["refresh_token"])"}, "backend: nessun token"},
        {{401, {}, "no"}, "backend: scambio codice Dropbox: 401 Unauthorized no"},
        {{400, {}, long_body},
         "backend: scambio codice Dropbox: 400 Bad Request " + std::string(200, 'x')},
    };
    for (const auto& c : cases) {
        FakeHttpServer server([&](const FakeRequest&) { return c.reply; });
        const auto grant = exchange_with(dropbox_token_endpoint("key", server.url("")));
        if (c.error.empty()) {
            ASSERT_TRUE(grant) << grant.error().message();
            EXPECT_TRUE(grant->access_token.empty());
        } else {
            ASSERT_FALSE(grant) << c.reply.body;
            EXPECT_EQ(grant.error().message(), c.error);
        }
    }
}

TEST(OAuthCodeExchangeTest, ABodyThatIsNotJsonGivesTheParsersMessage) {
    FakeHttpServer server([](const FakeRequest&) { return FakeReply{200, {}, "<html>"}; });
    const auto grant = exchange_with(dropbox_token_endpoint("key", server.url("")));
    ASSERT_FALSE(grant);
    EXPECT_EQ(grant.error().kind, StorageErrorKind::Backend);
    // Only a fragment is looked for, since the rest of the wording belongs to the JSON parser.
    EXPECT_NE(grant.error().detail.find("parse error"), std::string::npos) << grant.error().detail;
}

TEST(OAuthCodeExchangeTest, TheTokensAndTheReplyAreWipedBeforeTheyAreFreed) {
    if (!FreedMemoryProbe::available()) GTEST_SKIP() << "needs a sanitizer's free hook";
    // Escaped in the reply, so the HTTP library's buffers, which hold the reply as sent, never
    // match the tokens as read.
    const std::string access = "sl.u.AGx9z8y7x6w5v4u3t2/s1r0q9p8o7n6m5l4k3j2i1h0";
    const std::string refresh = "rT9s8r7q6p5o4n3m2l1k0j/i9h8g7f6e5d4c3b2a1Z0Y9X8";
    // In the raw literal \/ is two characters, which JSON reads as a single slash; the expected
    // tokens above hold the slash alone, so their bytes do not occur in this text.
    const std::string body =
        R"({"access_token":"sl.u.AGx9z8y7x6w5v4u3t2\/s1r0q9p8o7n6m5l4k3j2i1h0",)"
        R"("refresh_token":"rT9s8r7q6p5o4n3m2l1k0j\/i9h8g7f6e5d4c3b2a1Z0Y9X8",)"
        R"("expires_in":14400,"token_type":"bearer"})";
    FakeHttpServer server([&](const FakeRequest&) { return FakeReply{200, {}, body}; });
    const OAuthTokenEndpoint endpoint = dropbox_token_endpoint("key", server.url(""));
    const struct {
        const char* what;
        // Views into the strings above, which therefore have to outlive the probes.
        std::vector<std::string_view> secrets;
        FreedMatch match;
    } cases[] = {
        {"the tokens as read", {access, refresh}, FreedMatch::Inside},
        // The HTTP library keeps the reply inside larger buffers of its own: only a block that
        // is the reply's body counts.
        {"the reply's body", {body}, FreedMatch::WholeBlock},
    };
    for (const auto& c : cases) {
        std::optional<FreedMemoryProbe> probe(std::in_place, c.secrets, c.match);
        {
            // The inner scope destroys the grant, and the tokens with it, before the probe is
            // read; otherwise their release would go unobserved.
            const Result<AuthorizationCodeGrant> grant = exchange_with(endpoint);
            ASSERT_TRUE(grant) << grant.error().message();
            EXPECT_EQ(grant->access_token.view(), access);
            EXPECT_EQ(grant->refresh_token.view(), refresh);
        }
        EXPECT_EQ(probe->blocks_found(), 0U) << c.what;
    }
}

}  // namespace
}  // namespace velmora::storage::oauth_code_exchange_test
