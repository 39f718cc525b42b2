/*
 * Runs the three email verification commands and checks which text the user gets for each way the
 * service can fail: out of reach, a 401, a refused code, another error status or a body that
 * cannot be read. A test links the session first, then sets the failure with fail_route or
 * link_to_nowhere, and compares the answer. The expired flag lives in storage rather than in the
 * session, so it has to be reset between calls that check it.
 */
#include <gtest/gtest.h>

#include <velmora/app/user_error.hpp>
#include <velmora/storage/session_expiry.hpp>

#include "two_step_fixture.hpp"

namespace velmora::commands::email_verification_test {
namespace {

using testing::Answer;
using testing::failed;
using testing::TwoStepTest;

constexpr std::string_view kOffline = "offline: server non raggiungibile";
constexpr std::string_view kExpired = "sessione scaduta: rifai l'accesso";
constexpr std::string_view kRefused = "Codice non valido o scaduto.";

// A list of pairs that start with a string becomes an object here: {"code":"AB12"}.
const nlohmann::json kCode = {{"code", "AB12"}};

class EmailVerification : public TwoStepTest {};

TEST_F(EmailVerification, TheServiceOutOfReachIsTheOfflineTextForAllThree) {
    link_to_nowhere();
    EXPECT_EQ(page.call("request_email_verification"), failed(std::string(kOffline)));
    EXPECT_EQ(page.call("confirm_email", kCode), failed(std::string(kOffline)));
    EXPECT_EQ(page.call("email_verified"), failed(std::string(kOffline)));
}

TEST_F(EmailVerification, A401EndsTheSessionForAllThree) {
    link_online();
    // The status route is read with GET and the other two take POST. The string_view makes the
    // comparison one of text rather than of pointers.
    for (const char* path : {"/v1/verify/request", "/v1/verify/confirm", "/v1/verify/status"}) {
        fail_route(path == std::string_view("/v1/verify/status") ? "GET" : "POST", path, 401);
    }
    for (const auto& [name, args] :
         {std::pair{"request_email_verification", nlohmann::json()},
          std::pair{"confirm_email", kCode}, std::pair{"email_verified", nlohmann::json()}}) {
        // Without this reset the flag left by the previous command would satisfy the check for the
        // next one.
        storage::reset_session_state();
        EXPECT_EQ(page.call(name, args), failed(std::string(kExpired))) << name;
        EXPECT_TRUE(storage::session_expired()) << name;
    }
}

TEST_F(EmailVerification, TheCodeGoesAsTypedAndOnlyARefusalReadsAsAWrongCode) {
    link_online();
    // The expected code has spaces and small letters. "AB12" is refused and " ab12 " accepted, so
    // the command neither trims the code nor changes its case.
    service.set_verification_code(" ab12 ");
    EXPECT_EQ(page.call("confirm_email", kCode), failed(std::string(kRefused)));
    EXPECT_EQ(page.call("email_verified"), "false");
    EXPECT_EQ(page.call("confirm_email", {{"code", " ab12 "}}), "null");
    const auto sent = requests_of("POST", "/v1/verify/confirm");
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1].body, R"({"code":" ab12 "})");
    EXPECT_EQ(page.call("email_verified"), "true");

    // A 503 says nothing about the code, so it must not read as a wrong one. Only the start of the
    // text is compared.
    fail_route("POST", "/v1/verify/confirm", 503);
    const Answer unavailable = page.call("confirm_email", kCode);
    EXPECT_FALSE(unavailable.ok);
    EXPECT_TRUE(unavailable.text.starts_with("backend: HTTP status server error (503"))
        << unavailable.text;
}

TEST_F(EmailVerification, ARequestSendsTheLinksAddress) {
    link_online();
    EXPECT_EQ(page.call("request_email_verification"), "null");
    EXPECT_EQ(page.call("request_email_verification"), "null");
    const auto sent = requests_of("POST", "/v1/verify/request");
    ASSERT_EQ(sent.size(), 2U);
    // The command was given no address, so this one can only come from the link.
    EXPECT_EQ(sent[0].body, R"({"email":"ada@example.com"})");
}

TEST_F(EmailVerification, TheStatusAnswerIsReadStrictly) {
    link_online();
    // No value in verified means that a decoding error is expected. An unknown extra field is
    // accepted, while a missing field, a repeated one or text after the object is not.
    const struct {
        std::string body;
        std::optional<std::string> verified;
    } cases[] = {
        {R"({"verified":true,"x":1})", "true"},
        {"{}", std::nullopt},
        {R"({"verified":true,"verified":false})", std::nullopt},
        {R"({"verified":true} dopo)", std::nullopt},
    };
    for (const auto& c : cases) {
        // The previous case's fault is removed first, so the route answers with this case's body.
        service.clear_faults();
        fail_route("GET", "/v1/verify/status", 200, c.body);
        const Answer answer = page.call("email_verified");
        if (c.verified) {
            EXPECT_EQ(answer, *c.verified) << c.body;
        } else {
            EXPECT_EQ(answer, failed("backend: error decoding response body")) << c.body;
        }
    }
}

}  // namespace
}  // namespace velmora::commands::email_verification_test
