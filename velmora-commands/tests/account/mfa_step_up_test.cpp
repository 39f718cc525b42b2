/*
 * Runs the step-up coroutine against a scripted service and a simulated authenticator, then reads
 * back the requests the service recorded. The flow is a start request, a prompt, then a finish
 * that carries the start's ticket and the authenticator's answer. The tests break that flow at one
 * stage at a time and check the error text and whether a finish was sent. The prompt needs a
 * passkey, so the fixture adds one when it is built, and the tests link a session before they call
 * the step-up.
 */
#include <gtest/gtest.h>

#include <velmora/commands/account/mfa_step_up.hpp>
#include <velmora/storage/session_expiry.hpp>

#include "two_step_fixture.hpp"

namespace velmora::commands::mfa_step_up_test {
namespace {

using testing::TwoStepTest;

constexpr std::string_view kStart = "/v1/mfa/assert/start";
constexpr std::string_view kFinish = "/v1/mfa/assert/finish";

class MfaStepUp : public TwoStepTest {
  protected:
    MfaStepUp() { add_passkey(); }

    // Needs a linked session, since it reads the cloud's client without a check. The local copy of
    // the pointer keeps the client alive while the coroutine works on it by reference.
    std::expected<void, std::string> step_up() {
        const auto client = state->session.session.cloud->client;
        return on_runtime(mfa_step_up(*client, blocking.get_executor()));
    }

    [[nodiscard]] std::size_t finishes() const { return requests_of("POST", kFinish).size(); }

    // The client data of the last prompt: it changes with every prompt shown.
    static std::vector<std::uint8_t> last_prompt() {
        // Before the first prompt there is no client data: the empty vector then makes the first
        // prompt compare as a change.
        const auto last = webauthn::last_get_assertion();
        return last ? last->client_data_json : std::vector<std::uint8_t>{};
    }
};

TEST_F(MfaStepUp, StartsWithANullTicketAndFinishesWithTheStartsTicket) {
    link_online();
    ASSERT_TRUE(step_up());
    const auto start = requests_of("POST", kStart);
    const auto finish = requests_of("POST", kFinish);
    ASSERT_EQ(start.size(), 1U);
    ASSERT_EQ(finish.size(), 1U);
    // The raw body is compared, so the ticket must be present as null and not left out.
    EXPECT_EQ(start[0].body, R"({"ticket":null})");
    EXPECT_TRUE(start[0].headers.contains("authorization"));
    const auto body = nlohmann::ordered_json::parse(finish[0].body);
    EXPECT_EQ(body.at("ticket"), "step-up");
    EXPECT_TRUE(body.at("asserzione").is_object());
    EXPECT_EQ(body.at("nome_dispositivo"), "");
    // The ordered parse keeps the keys as they were sent, so this pins their order too; a plain
    // json object would sort them and hide a change.
    EXPECT_EQ(std::vector<std::string>({"ticket", "asserzione", "nome_dispositivo"}), [&] {
        std::vector<std::string> keys;
        for (const auto& item : body.items()) keys.push_back(item.key());
        return keys;
    }());
}

TEST_F(MfaStepUp, FailuresBeforeTheFinishSendNoFinish) {
    link_online();
    // An empty start_status leaves the start route working. error_start is a prefix, so the detail
    // that follows the colon of the invalid challenge is not pinned.
    const struct {
        const char* what;
        std::optional<unsigned> start_status;
        std::optional<std::string> start_body;
        webauthn::UserAnswer answer;
        std::string error_start;
        bool prompted;
        bool expired;
    } cases[] = {
        {"cancel",
         {},
         {},
         webauthn::UserAnswer::Cancels,
         "operazione annullata sull'autenticatore",
         true,
         false},
        {"sfida di testo", 200, R"({"ticket":"t","sfida":"testo"})", webauthn::UserAnswer::Approves,
         "sfida WebAuthn non valida: ", false, false},
        {"start 401",
         401,
         {},
         webauthn::UserAnswer::Approves,
         "sessione scaduta: rifai l'accesso",
         false,
         true},
    };
    for (const auto& c : cases) {
        // Faults, the expiry flag and the user's answer outlive a row, so they are set again
        // before each one.
        service.clear_faults();
        storage::reset_session_state();
        webauthn::set_user_answer(c.answer);
        // The authenticator still holds the prompt of the cancelled row when the later rows run,
        // so a prompt is recognised by a change and not by its presence.
        const auto prompt_before = last_prompt();
        if (c.start_status) fail_route("POST", std::string(kStart), *c.start_status, c.start_body);
        const auto outcome = step_up();
        ASSERT_FALSE(outcome) << c.what;
        EXPECT_TRUE(outcome.error().starts_with(c.error_start))
            << c.what << ": " << outcome.error();
        EXPECT_EQ(last_prompt() != prompt_before, c.prompted) << c.what;
        EXPECT_EQ(storage::session_expired(), c.expired) << c.what;
        EXPECT_EQ(finishes(), 0U) << c.what;
    }
}

TEST_F(MfaStepUp, AFinishOutOfReachIsOfflineAndNotRepeated) {
    link_online({}, std::chrono::milliseconds(300));
    // The finish answers after 1 s while the link was given 300 ms, so the call gives up with the
    // start already done.
    service.script(
        {.method = "POST", .path = std::string(kFinish), .delay = std::chrono::seconds(1)});
    EXPECT_EQ(step_up(), std::unexpected(std::string("offline: server non raggiungibile")));
    // The caller can return before the service has recorded the request, hence the wait. The pause
    // after it leaves time for a repeated finish to arrive and be counted.
    EXPECT_TRUE(eventually([&] { return finishes() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(finishes(), 1U);
}

TEST_F(MfaStepUp, OnlyTheFinishsStatusCounts) {
    link_online();
    // A 200 whose body does not parse as JSON still counts as success: reading the body would make
    // this fail.
    fail_route("POST", std::string(kFinish), 200, "non è JSON");
    EXPECT_TRUE(step_up());
}

}  // namespace
}  // namespace velmora::commands::mfa_step_up_test
