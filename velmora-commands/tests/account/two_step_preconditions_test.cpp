/*
 * Checks what the e-mail verification and two-step commands answer when the session cannot reach
 * the account service. One table of commands goes through the same page twice, first with no cloud
 * link at all and then with a link opened from the cache, which has no client. After the loop the
 * fake service must have received no request and the trusted-device record must still be on disk,
 * so a command has to refuse before it acts.
 */
#include <gtest/gtest.h>

#include <velmora/app/user_error.hpp>

#include "two_step_fixture.hpp"

namespace velmora::commands::two_step_preconditions_test {
namespace {

using testing::failed;
using testing::TwoStepTest;

constexpr std::string_view kNotConnected =
    "Connettiti al tuo account Velmora per gestire la verifica in due passaggi.";

class TwoStepPreconditions : public TwoStepTest {};

TEST_F(TwoStepPreconditions, WithoutALinkOrAClientNothingIsSent) {
    const std::string not_linked =
        app::i18n_error("err.cloud.connettiti", {}, "Connettiti a un account Velmora.");
    const std::string offline = app::i18n_error("err.offline.verifica_email", {},
                                                "Sei offline: connettiti per verificare l'email.");
    const struct {
        std::string name;
        nlohmann::json args;
        std::string without_link;
        std::string from_cache;
    } commands[] = {
        {"request_email_verification", {}, not_linked, offline},
        {"confirm_email", {{"code", "AB12"}}, not_linked, offline},
        {"email_verified", {}, not_linked, "Sei offline."},
        {"mfa_stato", {}, std::string(kNotConnected), std::string(kNotConnected)},
        {"mfa_politica", {{"politica", 4}}, std::string(kNotConnected), std::string(kNotConnected)},
        {"mfa_aggiungi_passkey",
         {{"nome", "Portatile"}},
         std::string(kNotConnected),
         std::string(kNotConnected)},
        {"mfa_rimuovi_passkey",
         {{"id", "pk"}},
         std::string(kNotConnected),
         std::string(kNotConnected)},
        {"mfa_revoca_dispositivo",
         {{"id", "pc"}},
         std::string(kNotConnected),
         std::string(kNotConnected)},
    };
    // Written before the loop so that the last check can notice a command that drops the record
    // too early; mfa_politica with 4 is the one that deletes it once the change succeeds.
    keep_trusted_device();
    for (const auto& command : commands) {
        // The round before left its cached link in the session, so it has to go before the answer
        // without a link can be seen.
        state->session.session.cloud.reset();
        EXPECT_EQ(page.call(command.name, command.args), failed(command.without_link))
            << command.name;
        link_from_cache();
        EXPECT_EQ(page.call(command.name, command.args), failed(command.from_cache))
            << command.name;
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(trusted_device_kept());
}

}  // namespace
}  // namespace velmora::commands::two_step_preconditions_test
