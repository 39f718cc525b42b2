/*
 * Calls the page commands that add a passkey, remove one and revoke a device, and checks the
 * answer, the requests sent and the trusted device record kept on this computer. Removal has the
 * longest path: a DELETE, after a 403 a step-up and a second DELETE, then a listing that decides
 * whether the local record goes. Revoking sends its DELETE with no step-up and leaves the local
 * record alone. The fixture links online when it is built, and the tests change the service's
 * behaviour from there.
 */
#include <gtest/gtest.h>

#include <velmora/app/user_error.hpp>

#include "two_step_fixture.hpp"

namespace velmora::commands::passkeys_devices_test {
namespace {

using testing::Answer;
using testing::failed;
using testing::TwoStepTest;

constexpr std::string_view kRegisterFinish = "/v1/mfa/passkey/register/finish";
constexpr std::string_view kPasskey = "/v1/mfa/passkey";

class PasskeysDevices : public TwoStepTest {
  protected:
    PasskeysDevices() { link_online(); }

    // The authenticator makes one credential per account: the second passkey comes from a
    // fresh one, which keeps only it.
    void add_two_passkeys() {
        add_passkey();
        webauthn::reset_authenticator();
        add_passkey();
    }

    // Reads the service's current list, so after a removal index 0 names the next passkey. An
    // index past the end throws.
    [[nodiscard]] std::string passkey_id(std::size_t index = 0) {
        return service.mfa().passkeys().at(index).id;
    }
};

TEST_F(PasskeysDevices, AddingRegistersThePasskeyUnderTheNameAsTyped) {
    EXPECT_EQ(page.call("mfa_aggiungi_passkey", {{"nome", " Chiavetta "}}), "null");
    ASSERT_EQ(service.mfa().passkeys().size(), 1U);
    EXPECT_EQ(service.mfa().passkeys()[0].nome, " Chiavetta ");
    const auto finish = requests_of("POST", kRegisterFinish);
    ASSERT_EQ(finish.size(), 1U);
    // The prefix pins the untrimmed name and also that it comes before the credential in the body.
    EXPECT_TRUE(finish[0].body.starts_with(R"({"nome":" Chiavetta ","credenziale":{)"));
}

TEST_F(PasskeysDevices, AddingFailsWithTheTextOfItsStep) {
    // The three failures follow the order of the flow: the prompt, the finish, then the
    // connection. The answer has to go back to Approves before the second, or the call would stop
    // at the prompt again.
    webauthn::set_user_answer(webauthn::UserAnswer::Cancels);
    EXPECT_EQ(page.call("mfa_aggiungi_passkey", {{"nome", "P"}}),
              failed("operazione annullata sull'autenticatore"));
    EXPECT_TRUE(requests_of("POST", kRegisterFinish).empty());

    webauthn::set_user_answer(webauthn::UserAnswer::Approves);
    fail_route("POST", std::string(kRegisterFinish), 400);
    const Answer refused = page.call("mfa_aggiungi_passkey", {{"nome", "P"}});
    const std::string errore = "backend: HTTP status client error (400 Bad Request) for url (" +
                               service.base_url() + std::string(kRegisterFinish) + ")";
    // The detail is passed twice, as a parameter of the message key and inside the fallback text,
    // and both must match the command's answer.
    const app::ErrorParameter parameters[] = {{"errore", errore}};
    EXPECT_EQ(refused,
              failed(app::i18n_error("err.passkey.registrazione", parameters,
                                     "Registrazione della passkey non riuscita: " + errore)));

    // An unreachable service answers with the plain offline text, without the registration message
    // around it.
    link_to_nowhere();
    EXPECT_EQ(page.call("mfa_aggiungi_passkey", {{"nome", "P"}}),
              failed("offline: server non raggiungibile"));
}

TEST_F(PasskeysDevices, RemovingTheLastPasskeyForgetsThisComputer) {
    add_two_passkeys();
    keep_trusted_device();
    // Both calls use index 0: the first takes one passkey of two and the local record stays, the
    // second empties the list and the record goes with it.
    EXPECT_EQ(page.call("mfa_rimuovi_passkey", {{"id", passkey_id(0)}}), "null");
    EXPECT_TRUE(trusted_device_kept());
    EXPECT_EQ(page.call("mfa_rimuovi_passkey", {{"id", passkey_id(0)}}), "null");
    EXPECT_TRUE(service.mfa().passkeys().empty());
    EXPECT_FALSE(trusted_device_kept());
}

TEST_F(PasskeysDevices, A403RemovesAfterTheStepUpThenLists) {
    add_two_passkeys();
    // The service now refuses a removal until a step-up is done. The authenticator holds the
    // second passkey, so it can answer the prompt while the first one is being removed.
    service.mfa().require_step_up(true);
    const std::string id = passkey_id(0);
    EXPECT_EQ(page.call("mfa_rimuovi_passkey", {{"id", id}}), "null");
    std::vector<std::string> sequence;
    // The step-up's own requests are filtered out, which leaves the refused DELETE, its repetition
    // and the listing in the order they arrived.
    for (const auto& request : service.requests()) {
        if (request.method == "DELETE" || request.target == "/v1/mfa/passkeys") {
            sequence.push_back(request.method + " " + request.target);
        }
    }
    const std::string removal = "DELETE /v1/mfa/passkey?id=" + id;
    EXPECT_EQ(sequence, (std::vector<std::string>{removal, removal, "GET /v1/mfa/passkeys"}));
}

TEST_F(PasskeysDevices, ASecond403SkipsTheListing) {
    add_passkey();
    keep_trusted_device();
    // The fault stays in force for the repeated DELETE as well, so the step-up succeeds and the
    // removal is still refused.
    fail_route("DELETE", std::string(kPasskey), 403);
    const Answer answer = page.call("mfa_rimuovi_passkey", {{"id", "a b&c"}});
    // The id is form encoded in the query: in "a b&c" the space becomes a plus and the ampersand
    // %26, which would otherwise end the value.
    EXPECT_EQ(answer, failed("backend: HTTP status client error (403 Forbidden) for url (" +
                             service.base_url() + "/v1/mfa/passkey?id=a+b%26c)"));
    // Two DELETEs and no third: the step-up is tried once, and a second 403 is the final answer.
    EXPECT_EQ(requests_of("DELETE", kPasskey).size(), 2U);
    EXPECT_TRUE(requests_of("GET", "/v1/mfa/passkeys").empty());
    EXPECT_TRUE(trusted_device_kept());
}

TEST_F(PasskeysDevices, AFailedListingAfterTheRemovalIsNotReported) {
    add_passkey();
    keep_trusted_device();
    // The removal is already done when the listing fails, so the answer is still null. Without a
    // list the command cannot tell that this was the last passkey, and the local record stays.
    fail_route("GET", "/v1/mfa/passkeys", 500);
    EXPECT_EQ(page.call("mfa_rimuovi_passkey", {{"id", passkey_id()}}), "null");
    EXPECT_TRUE(trusted_device_kept());
}

TEST_F(PasskeysDevices, RevokingSendsTheIdFormEncodedAndTouchesNothingHere) {
    service.mfa().add_device({"a b&c", "Ufficio", 1'700'000'000, std::nullopt});
    // The step-up demanded for passkeys does not hold up a device revocation: one DELETE is enough
    // and no assertion is started.
    service.mfa().require_step_up(true);
    keep_trusted_device();
    EXPECT_EQ(page.call("mfa_revoca_dispositivo", {{"id", "a b&c"}}), "null");
    EXPECT_TRUE(service.mfa().devices().empty());
    const auto sent = requests_of("DELETE", "/v1/mfa/device");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].target, "/v1/mfa/device?id=a+b%26c");
    EXPECT_TRUE(requests_of("POST", "/v1/mfa/assert/start").empty());
    EXPECT_TRUE(trusted_device_kept());

    // Even a 403 on the revocation starts no step-up; it goes back to the page as the error.
    fail_route("DELETE", "/v1/mfa/device", 403);
    const Answer refused = page.call("mfa_revoca_dispositivo", {{"id", "x"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.starts_with("backend: HTTP status client error (403")) << refused.text;
    EXPECT_TRUE(requests_of("POST", "/v1/mfa/assert/start").empty());
}

}  // namespace
}  // namespace velmora::commands::passkeys_devices_test
