/*
 * Runs the two-step settings commands against the fake account service through a linked client and
 * compares both their answers and the requests that arrived. The service's request log is the
 * evidence for what was sent, how often, and whether a refusal came before any traffic. The
 * trusted-device file on this computer is the other state under test: it may go only after the
 * strictest policy has been accepted. A 403 on a change starts a passkey confirmation and one more
 * attempt, which the tests follow by counting requests.
 */
#include <gtest/gtest.h>

#include "two_step_fixture.hpp"

namespace velmora::commands::two_step_settings_test {
namespace {

using cp_client::testing::FakeDevice;
using testing::Answer;
using testing::failed;
using testing::TwoStepTest;

constexpr std::string_view kPolicy = "/v1/mfa/policy";

nlohmann::json policy(int number) {
    return {{"politica", number}};
}

class TwoStepSettings : public TwoStepTest {
  protected:
    // The link is put straight into the session, without a sign-in, so the request log is still
    // empty when a test body starts.
    TwoStepSettings() { link_online(); }

    // Holds the body of each PUT that reached the service, refused ones included, so its size
    // counts attempts and not successful changes.
    [[nodiscard]] std::vector<std::string> policies_sent() const {
        std::vector<std::string> bodies;
        for (const auto& request : requests_of("PUT", kPolicy)) bodies.push_back(request.body);
        return bodies;
    }
};

TEST_F(TwoStepSettings, AnEmptyAccountAndWhatThePlatformAnswers) {
    EXPECT_EQ(page.call("mfa_stato"),
              R"({"disponibile":true,"passkey":[],"politica":0,"dispositivi":[]})");
    webauthn::set_user_verification_available(false);
    EXPECT_EQ(page.call("mfa_stato"),
              R"({"disponibile":false,"passkey":[],"politica":0,"dispositivi":[]})");
}

TEST_F(TwoStepSettings, RowsComeInTheServicesOrderAsArrays) {
    add_passkey();
    service.mfa().add_device({"pc-1", "Ufficio", 1'700'000'000, 1'800'000'000});
    service.mfa().add_device({"pc-2", "Casa", 1'700'000'100, std::nullopt});
    ASSERT_EQ(page.call("mfa_politica", policy(4)), "null");
    const Answer answer = page.call("mfa_stato");
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto state = nlohmann::ordered_json::parse(answer.text);
    const auto passkey = service.mfa().passkeys().at(0);
    EXPECT_EQ(state.at("passkey"),
              nlohmann::ordered_json::array({{passkey.id, "Portatile", passkey.creata}}));
    EXPECT_EQ(state.at("politica"), 4);
    // Row values are told apart by position, so a device with no last time must carry null there
    // instead of giving a shorter row.
    EXPECT_EQ(state.at("dispositivi").dump(),
              R"([["pc-1","Ufficio",1700000000,1800000000],["pc-2","Casa",1700000100,null]])");
}

TEST_F(TwoStepSettings, AFailedDevicesListingIsTheAnswerAlone) {
    fail_route("GET", "/v1/mfa/devices", 500);
    const Answer answer = page.call("mfa_stato");
    EXPECT_EQ(answer, failed("backend: HTTP status server error (500 Internal Server Error) for "
                             "url (" +
                             service.base_url() + "/v1/mfa/devices)"));
    // The passkeys were asked for as well, yet the answer holds only the error: no partial state
    // reaches the page.
    EXPECT_EQ(requests_of("GET", "/v1/mfa/passkeys").size(), 1U);
}

TEST_F(TwoStepSettings, NumbersBeyondTheFivePoliciesAreRefusedBeforeAnythingIsSent) {
    const std::string refused =
        "invalid args `politica` for command `mfa_politica`: invalid value: integer, expected ";
    // These three fit in an unsigned byte, so they get as far as the check on the policy range.
    // 256 and -1 below do not fit, so they fail earlier with the message that names u8.
    for (const int number : {5, 7, 255}) {
        EXPECT_EQ(page.call("mfa_politica", policy(number)),
                  failed(refused + "a policy from 0 to 4"))
            << number;
    }
    for (const int number : {256, -1}) {
        EXPECT_EQ(page.call("mfa_politica", policy(number)), failed(refused + "u8")) << number;
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(TwoStepSettings, TheStrictestPolicyForgetsThisComputerAndTheLoosestKeepsIt) {
    keep_trusted_device();
    EXPECT_EQ(page.call("mfa_politica", policy(0)), "null");
    EXPECT_TRUE(trusted_device_kept());
    EXPECT_EQ(page.call("mfa_politica", policy(4)), "null");
    EXPECT_FALSE(trusted_device_kept());
    // The record is already gone here, and a repeated strictest policy must still be sent and
    // answer null.
    EXPECT_EQ(page.call("mfa_politica", policy(4)), "null");
    EXPECT_EQ(policies_sent(),
              (std::vector<std::string>{R"({"politica":"Sempre"})", R"({"politica":"Mai"})",
                                        R"({"politica":"Mai"})"}));
    EXPECT_EQ(service.mfa().politica(), "Mai");
}

TEST_F(TwoStepSettings, A403RunsTheStepUpAndTheChangeOnceMore) {
    add_passkey();
    keep_trusted_device();
    service.mfa().require_step_up(true);

    webauthn::set_user_answer(webauthn::UserAnswer::Cancels);
    EXPECT_EQ(page.call("mfa_politica", policy(4)),
              failed("operazione annullata sull'autenticatore"));
    // One PUT was refused with 403 and the cancelled passkey stopped the retry, so the record has
    // to stay although policy 4 was asked for.
    EXPECT_EQ(policies_sent().size(), 1U);
    EXPECT_TRUE(trusted_device_kept());

    webauthn::set_user_answer(webauthn::UserAnswer::Approves);
    EXPECT_EQ(page.call("mfa_politica", policy(2)), "null");
    // The earlier cancelled call sent one PUT; this call sends one that meets the 403 and another
    // after the passkey is approved, which makes 1 + 2 = 3.
    EXPECT_EQ(policies_sent().size(), 3U);
    EXPECT_EQ(service.mfa().politica(), "Settimanale");
}

TEST_F(TwoStepSettings, ASecond403IsAFailureAndKeepsTheRecord) {
    add_passkey();
    keep_trusted_device();
    // The scripted 403 holds for both attempts, so the confirmation goes through once and the
    // second PUT still fails. Two PUTs and one finished assertion show that the retry does not
    // loop.
    fail_route("PUT", std::string(kPolicy), 403);
    EXPECT_EQ(page.call("mfa_politica", policy(4)),
              failed("backend: HTTP status client error (403 Forbidden) for url (" +
                     service.base_url() + "/v1/mfa/policy)"));
    EXPECT_EQ(policies_sent().size(), 2U);
    EXPECT_EQ(requests_of("POST", "/v1/mfa/assert/finish").size(), 1U);
    EXPECT_TRUE(trusted_device_kept());
}

}  // namespace
}  // namespace velmora::commands::two_step_settings_test
