/*
 * Runs passkey registration and assertion between a scripted authenticator and a fake account
 * service. The fixture's helpers read a start answer, hand its challenge to the authenticator and
 * send the outcome on; the tests then look at the replies, the request log and the service's
 * second-factor state. Each test registers a passkey first, since the later assertions need one.
 * The authenticator's settings live outside the fixture and are reset around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/cp-client/device_records.hpp>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/mfa_settings.hpp>
#include <velmora/cp-client/passkey_ceremony.hpp>
#include <velmora/cp-client/passkey_records.hpp>
#include <velmora/cp-client/second_factor_records.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/webauthn/authenticator_controls.hpp>

#include "passkey_test_challenges.hpp"
#include "signed_in_service.hpp"

namespace velmora::cp_client::passkey_service_test {
namespace {

using nlohmann::json;
using storage::Result;
using storage::testing::run_task;
namespace wa = webauthn;

// The passkey ceremonies against the fake service's relying party, as the commands run them:
// the start request, the ceremony, then the finish request only when the ceremony succeeded.
class PasskeyService : public ::testing::Test {
  protected:
    // The user's answer is set through a free function and would outlive the fixture:
    // AFailedCeremonySendsNoFinishRequest ends with it set to Fails. Resetting on both sides keeps
    // such a setting from reaching another test.
    void SetUp() override { wa::reset_authenticator(); }
    void TearDown() override { wa::reset_authenticator(); }

    // Runs one endpoint call to its end on the fixture client's address and HTTP client. With
    // signed_in false the session carries a null token, as in a sign-in that is still waiting for
    // its second factor.
    Result<EndpointReply> call(EndpointId id, EndpointCall call = {}, bool signed_in = true) {
        const EndpointSession session{fixture_.client->base_url(),
                                      signed_in ? fixture_.client->token().get() : nullptr,
                                      &fixture_.client->http()};
        return run_task(call_endpoint(session, id, std::move(call)));
    }

    // Gives the finish reply's status, or the ceremony's failure.
    PasskeyResult<std::uint16_t> add_passkey(std::string nome) {
        Result<EndpointReply> start = call(EndpointId::PasskeyRegisterStart);
        EXPECT_TRUE(start);
        const JsonResult<PasskeyRegisterStartResp> sfida =
            read_passkey_register_start_resp(start->body);
        EXPECT_TRUE(sfida);
        PasskeyResult<json> credential = register_passkey(sfida->sfida, kTestOrigin);
        // Returning here keeps the count of finish requests at 1 when the second registration is
        // cancelled.
        if (!credential) return std::unexpected(credential.error());
        const std::string body = *json_passkey_add({std::move(nome), std::move(*credential)});
        Result<EndpointReply> finish = call(EndpointId::PasskeyRegisterFinish, {.json_body = body});
        EXPECT_TRUE(finish);
        return finish->status;
    }

    // A step-up when signed in, else the second factor of a sign-in with `ticket`.
    PasskeyResult<Result<EndpointReply>> assert_passkey(bool signed_in,
                                                        std::optional<std::string> ticket = {},
                                                        bool tamper = false) {
        // Without a ticket the body is {"ticket":null}, which is what a step-up sends. The finish
        // request takes its ticket from the start answer, not from this argument.
        const std::string start_body = *json_ticket({std::move(ticket)});
        // The flag picks the endpoint and also whether the token is sent, so both have to follow
        // the same value here and in the finish call.
        Result<EndpointReply> start =
            call(signed_in ? EndpointId::MfaAssertStartStepUp : EndpointId::MfaAssertStart,
                 {.json_body = start_body}, signed_in);
        EXPECT_TRUE(start);
        JsonResult<MfaAssertStartResp> sfida = read_mfa_assert_start_resp(start->body);
        EXPECT_TRUE(sfida);
        PasskeyResult<json> assertion = authenticate_passkey(sfida->sfida, kTestOrigin);
        // The outer result reports a ceremony that failed on the authenticator, before any finish
        // request; the inner one reports what became of the finish request itself.
        if (!assertion) return std::unexpected(assertion.error());
        // Replaced after signing: the text is still valid base64url and JSON, but it is no longer
        // what the authenticator signed, and it names no challenge or origin.
        if (tamper) (*assertion)["response"]["clientDataJSON"] = "e30";  // "{}"
        // The device name sent here is the one the trusted computer is later listed under.
        const std::string body =
            *json_mfa_assert_finish({sfida->ticket, std::move(*assertion), "Questo PC"});
        return call(signed_in ? EndpointId::MfaAssertFinishStepUp : EndpointId::MfaAssertFinish,
                    {.json_body = body}, signed_in);
    }

    std::size_t requests_to(std::string_view path) const {
        std::size_t count = 0;
        // Compares the whole target, so a request with a query string would not count for its bare
        // path.
        for (const auto& request : fixture_.service.requests()) count += request.target == path;
        return count;
    }

    SignedInService fixture_;
};

TEST_F(PasskeyService, ARegisteredPasskeyThenAnswersTheServicesChallenges) {
    const PasskeyResult<std::uint16_t> added = add_passkey("Portatile");
    ASSERT_TRUE(added) << passkey_error_text(added.error());
    EXPECT_EQ(*added, 204);
    ASSERT_EQ(fixture_.service.mfa().passkeys().size(), 1u);
    EXPECT_EQ(fixture_.service.mfa().passkeys()[0].nome, "Portatile");

    // A step-up of the signed-in user, then the second factor of a new sign-in.
    PasskeyResult<Result<EndpointReply>> step_up = assert_passkey(true);
    ASSERT_TRUE(step_up);
    ASSERT_TRUE(*step_up) << step_up->error().message();
    EXPECT_EQ((*step_up)->status, 200);
    PasskeyResult<Result<EndpointReply>> sign_in = assert_passkey(false, "biglietto");
    ASSERT_TRUE(sign_in && *sign_in);
    JsonResult<MfaAssertFinishResp> session = read_mfa_assert_finish_resp((*sign_in)->body);
    // A completed sign-in hands out a session token and a device secret; both are optional in the
    // record, so their presence is checked.
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->token);
    EXPECT_TRUE(session->segreto_dispositivo);

    // The service checks what it is sent: a forged client data is refused.
    PasskeyResult<Result<EndpointReply>> forged = assert_passkey(true, {}, true);
    // The ceremony still succeeds, because the tampering comes after it. The service's refusal
    // arrives as an error whose detail holds the 400, not as a reply with that status.
    ASSERT_TRUE(forged);
    ASSERT_FALSE(*forged);
    EXPECT_TRUE((*forged).error().detail.find("400") != std::string::npos);
}

TEST_F(PasskeyService, AFailedCeremonySendsNoFinishRequest) {
    ASSERT_TRUE(add_passkey("Portatile"));
    // The answer stays set until it is changed, so it cancels both the registration and the
    // sign-in assertion that follow.
    wa::set_user_answer(wa::UserAnswer::Cancels);
    const PasskeyResult<std::uint16_t> added = add_passkey("Secondo");
    ASSERT_FALSE(added);
    EXPECT_EQ(passkey_error_text(added.error()), "operazione annullata sull'autenticatore");
    const PasskeyResult<Result<EndpointReply>> asserted = assert_passkey(false, "biglietto");
    ASSERT_FALSE(asserted);
    wa::set_user_answer(wa::UserAnswer::Fails);
    EXPECT_FALSE(assert_passkey(true));

    // Two registrations were started, the good one and the cancelled one, and one was finished.
    EXPECT_EQ(requests_to("/v1/mfa/passkey/register/start"), 2u);
    EXPECT_EQ(requests_to("/v1/mfa/passkey/register/finish"), 1u);
    // One cancelled sign-in plus one failed step-up: both start endpoints share this path, so the
    // count is 2.
    EXPECT_EQ(requests_to("/v1/mfa/assert/start"), 2u);
    EXPECT_EQ(requests_to("/v1/mfa/assert/finish"), 0u);
    EXPECT_EQ(fixture_.service.mfa().passkeys().size(), 1u);
}

TEST_F(PasskeyService, AChangeRefusedForAStepUpGoesThroughOnceThePasskeyAnswered) {
    ASSERT_TRUE(add_passkey("Portatile"));
    fixture_.service.mfa().require_step_up(true);
    Result<StepUp> refused = run_task(set_mfa_policy(*fixture_.client, MfaPolicy::Mai));
    // A demanded step-up is not an error: the call succeeds, and the flag tells that the change
    // was not applied, so the policy is still "Sempre".
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->step_up_required);
    EXPECT_EQ(fixture_.service.mfa().politica(), "Sempre");

    // This one step-up covers both the policy change and the deletion below.
    ASSERT_TRUE(assert_passkey(true));
    Result<StepUp> accepted = run_task(set_mfa_policy(*fixture_.client, MfaPolicy::Mai));
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(accepted->step_up_required);
    EXPECT_EQ(fixture_.service.mfa().politica(), "Mai");

    // Copied out first, because the entry it belongs to is about to be deleted.
    const std::string id = fixture_.service.mfa().passkeys()[0].id;
    Result<StepUp> removed = run_task(delete_passkey(*fixture_.client, id));
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->step_up_required);
    Result<PasskeysResp> listed = run_task(list_passkeys(*fixture_.client));
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->passkey.empty());
    // Deleting the last passkey leaves the policy as it was set.
    EXPECT_EQ(listed->politica, MfaPolicy::Mai);
}

TEST_F(PasskeyService, ASignInsSecondFactorTrustsTheComputerUntilItIsRevoked) {
    ASSERT_TRUE(add_passkey("Portatile"));
    // Asks the service afresh at each call, so the results before and after a revocation can be
    // compared. An unreadable list comes back empty, but the EXPECT has then already failed the
    // test, so it cannot pass for "no devices".
    const auto devices = [this] {
        Result<EndpointReply> listed = call(EndpointId::Devices);
        EXPECT_TRUE(listed);
        JsonResult<DispositiviResp> read = read_dispositivi_resp(listed->body);
        EXPECT_TRUE(read);
        return read ? read->dispositivi : std::vector<DispositivoInfo>{};
    };
    // A step-up proves the user, not a computer to trust.
    ASSERT_TRUE(assert_passkey(true));
    EXPECT_TRUE(devices().empty());

    // Set before the sign-in, because the expiry checked below follows from the weekly policy.
    // Step-ups are not required in this test, so the change goes straight through.
    ASSERT_TRUE(run_task(set_mfa_policy(*fixture_.client, MfaPolicy::Settimanale)));
    PasskeyResult<Result<EndpointReply>> sign_in = assert_passkey(false, "biglietto");
    ASSERT_TRUE(sign_in && *sign_in);
    const std::vector<DispositivoInfo> trusted = devices();
    ASSERT_EQ(trusted.size(), 1u);
    EXPECT_EQ(trusted[0].nome, "Questo PC");
    // Without this check, a creation time of 0 with an expiry of 604800 would pass the next one.
    EXPECT_NE(trusted[0].creato, 0u);
    // Weekly trust is 7 * 24 * 60 * 60 = 604800 seconds after creation.
    EXPECT_EQ(trusted[0].scade, trusted[0].creato + 7 * 24 * 60 * 60);

    // Sent twice on purpose: the first call removes the computer and gets 204, the second names an
    // id the service no longer knows and must fail.
    const EndpointCall revoke{.query_values = {trusted[0].id}};
    Result<EndpointReply> revoked = call(EndpointId::DeviceDelete, revoke);
    ASSERT_TRUE(revoked);
    EXPECT_EQ(revoked->status, 204);
    EXPECT_TRUE(devices().empty());
    EXPECT_FALSE(call(EndpointId::DeviceDelete, revoke)) << "a revoked computer is unknown";
}

}  // namespace
}  // namespace velmora::cp_client::passkey_service_test
