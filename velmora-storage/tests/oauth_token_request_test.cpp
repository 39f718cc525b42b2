#include "oauth_token_request.hpp"

#include <gtest/gtest.h>

#include <velmora/cp-client/testing/freed_memory_probe.hpp>

#include "token_reply_json.hpp"

namespace velmora::storage::oauth_token_request_test {
namespace {

using namespace std::chrono_literals;

HttpResponse reply(std::uint16_t status, std::string_view body) {
    return {status, {}, {body.begin(), body.end()}};
}

TEST(OAuthTokenRequestTest, LifetimeKeepsAMinuteOfMarginAndAtLeast30Seconds) {
    const struct {
        const char* reply;
        std::chrono::seconds lifetime;
    } cases[] = {
        {R"({"expires_in": 3600})", 3540s},
        {R"({"expires_in": 90})", 30s},
        {R"({"expires_in": 91})", 31s},
        {R"({"expires_in": 30})", 30s},
        {R"({"expires_in": 0})", 30s},
        {R"({})", 3540s},
        {R"({"expires_in": -5})", 3540s},
        {R"({"expires_in": 3599.5})", 3540s},
        {R"({"expires_in": "3600"})", 3540s},
        {R"({"expires_in": 18446744073709551615})", std::chrono::seconds(366 * 24 * 3600 - 60)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(token_lifetime(read_token_reply_json(c.reply)->expires_in), c.lifetime)
            << c.reply;
    }
}

TEST(OAuthTokenRequestTest, FormSendsTheGrantThenTheProvidersClientFields) {
    const std::vector<FormField> grant{{"grant_type", "refresh_token"}, {"refresh_token", "r/1 +"}};
    EXPECT_EQ(token_form(dropbox_token_endpoint("key"), grant),
              "grant_type=refresh_token&refresh_token=r%2F1%20%2B&client_id=key");
    EXPECT_EQ(token_form(google_token_endpoint("id", "GOCSPX-s"), grant),
              "grant_type=refresh_token&refresh_token=r%2F1%20%2B&client_id=id"
              "&client_secret=GOCSPX-s");
    EXPECT_EQ(token_form(microsoft_token_endpoint("guid"), grant),
              "grant_type=refresh_token&refresh_token=r%2F1%20%2B&client_id=guid"
              "&scope=Files.ReadWrite.AppFolder%20offline_access");
}

TEST(OAuthTokenRequestTest, TheFormLeavesNoCopyOfATokenInFreedMemory) {
    using cp_client::testing::FreedMemoryProbe;
    if (!FreedMemoryProbe::available()) GTEST_SKIP() << "needs a sanitizer's free hook";
    const std::string refresh = "1//09rT6f5e4d3c2b1a0Z9Y8X7W6V5U4T3S2R1Q0P9O8N7M6";
    const std::string encoded = "1%2F%2F09rT6f5e4d3c2b1a0Z9Y8X7W6V5U4T3S2R1Q0P9O8N7M6";
    const std::vector<FormField> grant{{"grant_type", "refresh_token"}, {"refresh_token", refresh}};
    const OAuthTokenEndpoint endpoint = google_token_endpoint("id", "GOCSPX-s");
    const FreedMemoryProbe probe({refresh, encoded});
    std::string form = token_form(endpoint, grant);
    EXPECT_NE(form.find(encoded), std::string::npos) << form;
    crypto::wipe_copy(form);
    form.shrink_to_fit();
    EXPECT_EQ(probe.blocks_found(), 0U);
}

TEST(OAuthTokenRequestTest, ASuccessfulReplyGivesTheTokensAndTheLifetime) {
    const Result<TokenReply> token = read_token_reply(
        reply(200, R"({"access_token":"a1","expires_in":91,"refresh_token":"r2"})"),
        dropbox_token_endpoint("key"), kRefreshTexts);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->access_token->view(), "a1");
    EXPECT_EQ(token->lifetime, 31s);
    ASSERT_NE(token->refresh_token, nullptr);
    EXPECT_EQ(token->refresh_token->view(), "r2");
}

TEST(OAuthTokenRequestTest, FailuresAreClassifiedByStatusAndSignal) {
    const std::string long_text = "invalid_request " + std::string(300, 'x');
    const struct {
        OAuthTokenEndpoint endpoint;
        HttpResponse reply;
        StorageError error;
    } cases[] = {
        {dropbox_token_endpoint("k"), reply(401, ""), StorageError::auth_revoked()},
        {dropbox_token_endpoint("k"), reply(400, R"({"error":"invalid_grant"})"),
         StorageError::auth_revoked()},
        {microsoft_token_endpoint("k"), reply(400, "AADSTS700082: expired"),
         StorageError::auth_revoked()},
        {google_token_endpoint("k", "s"), reply(400, "AADSTS700082: expired"),
         StorageError::backend("refresh token Google: 400 Bad Request AADSTS700082: expired")},
        {dropbox_token_endpoint("k"), reply(400, long_text),
         StorageError::backend("refresh token Dropbox: 400 Bad Request " +
                               long_text.substr(0, 200))},
        {microsoft_token_endpoint("k"), reply(503, "invalid_grant"),
         StorageError::backend("refresh token Microsoft: 503 Service Unavailable invalid_grant")},
        {dropbox_token_endpoint("k"), reply(200, "<html>"),
         StorageError::backend("risposta refresh non in formato JSON")},
        {dropbox_token_endpoint("k"), reply(200, R"({"access_token": 5})"),
         StorageError::backend("risposta refresh senza access_token")},
        {dropbox_token_endpoint("k"), reply(200, R"(["access_token"])"),
         StorageError::backend("risposta refresh senza access_token")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_token_reply(c.reply, c.endpoint, kRefreshTexts), std::unexpected(c.error))
            << c.reply.body_text();
    }
}

}  // namespace
}  // namespace velmora::storage::oauth_token_request_test
