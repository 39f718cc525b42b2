/*
 * Sends calls through call_endpoint to a scripted service and compares the recorded requests and
 * the results with a second, hand-written table of the API. `call` builds a session with or
 * without a token, `call_for` fills the query values and body that the endpoint's row asks for,
 * and the fixture's service records what was sent. The session expiry state lives outside the
 * fixture's client, so the main test resets it before each round. Two endpoints that return their
 * failures as replies have a test of their own, and the last test checks the order of the table
 * itself.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "signed_in_service.hpp"

namespace velmora::cp_client::endpoint_table_test {
namespace {

using enum EndpointId;
using storage::Result;
using storage::StorageError;
using storage::testing::run_task;

// The API as the service documents it, written out independently of the table.
struct Expected {
    EndpointId id;
    std::string method;
    std::string path;
    std::string query;          // the target's query for the values "v1", "v2", ...
    bool token_when_signed_in;  // with a session; without one no call carries a token
    bool session_rule;          // a 401 marks the session expired (signed in)
    // A status that must come back as a reply instead of an error, such as 409 for RegisterFinish;
    // empty where no such status is checked.
    std::optional<unsigned> answer_status;
    bool json_body;
};

// The two step-up ids share method and path with MfaAssertStart and MfaAssertFinish. They differ
// in the token and in the session rule, so a mix-up between them shows up in those columns.
const Expected kApi[] = {
    {RegisterStart, "POST", "/v1/register/start", "", false, false, {}, true},
    {RegisterFinish, "POST", "/v1/register/finish", "", false, false, 409, true},
    {LoginStart, "POST", "/v1/login/start", "", false, false, {}, true},
    {LoginFinish, "POST", "/v1/login/finish", "", false, false, {}, true},
    {PasswordStart, "POST", "/v1/password/start", "", true, true, {}, true},
    {PasswordFinish, "POST", "/v1/password/finish", "", true, true, {}, true},
    {VerifyStatus, "GET", "/v1/verify/status", "", true, true, {}, false},
    {VerifyRequest, "POST", "/v1/verify/request", "", true, true, {}, true},
    {VerifyConfirm, "POST", "/v1/verify/confirm", "", true, true, {}, true},
    {MfaAssertStart, "POST", "/v1/mfa/assert/start", "", false, false, {}, true},
    {MfaAssertFinish, "POST", "/v1/mfa/assert/finish", "", false, false, {}, true},
    {MfaAssertStartStepUp, "POST", "/v1/mfa/assert/start", "", true, true, {}, true},
    {MfaAssertFinishStepUp, "POST", "/v1/mfa/assert/finish", "", true, true, {}, true},
    {PasskeyRegisterStart, "POST", "/v1/mfa/passkey/register/start", "", true, true, {}, false},
    {PasskeyRegisterFinish, "POST", "/v1/mfa/passkey/register/finish", "", true, true, {}, true},
    {Passkeys, "GET", "/v1/mfa/passkeys", "", true, true, {}, false},
    {PasskeyDelete, "DELETE", "/v1/mfa/passkey", "?id=v1", true, true, 403, false},
    {MfaPolicy, "PUT", "/v1/mfa/policy", "", true, true, 403, true},
    {Devices, "GET", "/v1/mfa/devices", "", true, true, {}, false},
    {DeviceDelete, "DELETE", "/v1/mfa/device", "?id=v1", true, true, {}, false},
    {Ads, "GET", "/v1/ads", "?locale=v1&platform=v2&slots=v3", true, false, {}, false},
    {AdsAsset, "GET", "/v1/ads/asset", "?id=v1", false, false, {}, false},
    {AdsEvent, "POST", "/v1/ads/event", "", false, false, {}, true},
    {ErrorReport, "POST", "/v1/error-report", "", true, true, {}, true},
    {Feedback, "POST", "/v1/feedback", "", true, true, {}, true},
};

constexpr std::string_view kBody = R"({"campo":"valore"})";

// Builds the call from the row under test, not from kApi, so a wrong key or body flag in the row
// reaches the request and is caught there.
EndpointCall call_for(const Endpoint& row) {
    EndpointCall call;
    static const std::string_view kValues[] = {"v1", "v2", "v3"};
    // Values are taken by position, so Ads with three keys gives
    // `?locale=v1&platform=v2&slots=v3`. A row with more than three keys needs more entries in
    // kValues.
    for (std::size_t i = 0; i < row.query_keys.size(); ++i) call.query_values.push_back(kValues[i]);
    if (row.json_body) call.json_body = kBody;
    return call;
}

Result<EndpointReply> call(const SignedInService& fixture, bool signed_in, EndpointId id) {
    // A null token pointer is what makes the session signed out; the address and the HTTP client
    // stay the same in both modes.
    const EndpointSession session{fixture.client->base_url(),
                                  signed_in ? fixture.client->token().get() : nullptr,
                                  &fixture.client->http()};
    return run_task(call_endpoint(session, id, call_for(endpoint(id))));
}

// Each round scripts a 401 that carries an expiry of 555, then checks the request, the error and
// the session state together. Rows with an answer status make a second call in the same round.
TEST(EndpointTable, EveryEndpointGoesAsTheApiSays) {
    SignedInService fixture;
    const std::string token = "Bearer " + std::string(fixture.client->token()->view());
    // Counts the requests of the whole test, because the service's list keeps growing from round
    // to round.
    std::size_t seen = 0;
    for (const Expected& api : kApi) {
        const Endpoint& row = endpoint(api.id);
        for (const bool signed_in : {true, false}) {
            // Rows whose token rule is Always are tried with a session and skipped without one.
            if (!signed_in && row.token == TokenRule::Always) continue;
            SCOPED_TRACE(api.path + (signed_in ? " con sessione" : " senza sessione"));
            // An expiry left by an earlier round would break the checks below that expect no
            // expired session.
            storage::reset_session_state();
            fixture.service.clear_faults();
            fixture.service.script(
                {.method = api.method, .path = api.path, .status = 401, .session_expires = "555"});
            const Result<EndpointReply> refused = call(fixture, signed_in, api.id);

            const auto requests = fixture.service.requests();
            // Exactly one new request per call, so a 401 must not lead to a retry. It is an ASSERT
            // because `back()` below needs a request to look at.
            ASSERT_EQ(requests.size(), ++seen);
            const auto& sent = requests.back();
            EXPECT_EQ(sent.method, api.method);
            EXPECT_EQ(sent.target, api.path + api.query);
            EXPECT_EQ(sent.headers.contains("authorization"), signed_in && api.token_when_signed_in);
            if (sent.headers.contains("authorization")) {
                EXPECT_EQ(sent.headers.at("authorization"), token);
            }
            EXPECT_EQ(sent.body, api.json_body ? kBody : "");
            EXPECT_EQ(sent.headers.contains("content-type"), api.json_body);

            const std::string url = fixture.service.base_url() + api.path + api.query;
            // The session is marked expired only when the call was signed in and the endpoint
            // follows the rule. Ads sends the token but does not follow it, so its 401 is an
            // ordinary backend error and the 555 is not stored.
            if (signed_in && api.session_rule) {
                EXPECT_EQ(refused, std::unexpected(StorageError::session_expired()));
                EXPECT_TRUE(storage::session_expired());
                EXPECT_EQ(storage::session_expiry(), 555u);
            } else {
                EXPECT_EQ(refused, std::unexpected(StorageError::backend(
                                       status_error_text(401, "", url))));
                EXPECT_FALSE(storage::session_expired());
                EXPECT_EQ(storage::session_expiry(), std::nullopt);
            }
            // The 401 is cleared before the new status is scripted for the same method and path.
            // The extra `++seen` keeps the count right for the next round.
            if (api.answer_status) {
                fixture.service.clear_faults();
                fixture.service.script(
                    {.method = api.method, .path = api.path, .status = *api.answer_status});
                const Result<EndpointReply> answered = call(fixture, signed_in, api.id);
                ++seen;
                ASSERT_TRUE(answered) << answered.error().message();
                EXPECT_EQ(answered->status, *api.answer_status);
            }
        }
    }
}

// A 503 from these two comes back as a reply with its status, so the caller can judge it. The call
// is made with a session, yet no token may be sent and the scripted expiry must not be stored.
TEST(EndpointTable, TheUpdateCheckAndTheProbeJudgeTheirOwnReplies) {
    SignedInService fixture;
    for (const EndpointId id : {Versione, Health}) {
        const Endpoint& row = endpoint(id);
        fixture.service.clear_faults();
        fixture.service.script({.method = "GET", .path = std::string(row.path), .status = 503,
                                .session_expires = "9"});
        const Result<EndpointReply> reply = call(fixture, true, id);
        ASSERT_TRUE(reply) << row.path;
        EXPECT_EQ(reply->status, 503);
        EXPECT_FALSE(fixture.service.requests().back().headers.contains("authorization"));
        EXPECT_EQ(storage::session_expiry(), std::nullopt);
    }
    EXPECT_EQ(endpoint(Versione).timeout, std::chrono::seconds(5));
    EXPECT_EQ(endpoint(Health).timeout, std::chrono::seconds(3));
}

// Each row must sit at the index equal to its id's number. The loop alone would pass on a table
// cut short, so the last row is checked too; an id added after Feedback means changing that check.
TEST(EndpointTable, ARowForEveryIdInOrder) {
    const auto table = endpoint_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(table[i].id), i);
    }
    EXPECT_EQ(table.back().id, Feedback);
}

}  // namespace
}  // namespace velmora::cp_client::endpoint_table_test
