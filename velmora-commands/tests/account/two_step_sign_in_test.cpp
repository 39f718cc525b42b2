#include <gtest/gtest.h>

#include <velmora/app/trusted_device.hpp>

#include "account_fixture.hpp"

namespace velmora::commands::two_step_sign_in_test {
namespace {

using cp_client::testing::FinishAnswer;
using testing::AccountCommandsTest;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kPassword = "una-password";

class TwoStepSignIn : public AccountCommandsTest {};

// The policy chosen in the window is the one the next online sign-in meets: under the strictest
// one, even a device secret this computer still holds does not spare it the passkey.
TEST_F(TwoStepSignIn, UnderTheStrictestPolicyEverySignInAsksForThePasskey) {
    const nlohmann::json password = {{"password", kPassword}};
    ASSERT_EQ(page.call("create", password), "null");
    app::testing::Computer first(folder.path() / "primo", kPassword);
    ASSERT_TRUE(seed_account(first, kEmail, kPassword));
    add_passkey();
    service.sign_in().set_policy(std::string(kEmail), {.answer = FinishAnswer::Ticket});
    use_service_override();
    ASSERT_EQ(page.call("cloud_connect", {{"email", kEmail}, {"password", kPassword}}), "true");
    const auto key = state->session.session.user_key;
    const auto secret = app::load_trusted_device(kEmail, key->view());
    ASSERT_TRUE(secret);

    ASSERT_EQ(page.call("mfa_politica", {{"politica", 4}}), "null");
    EXPECT_FALSE(app::load_trusted_device(kEmail, key->view()));
    EXPECT_NE(page.call("mfa_stato").text.find(R"("politica":4)"), std::string::npos);

    app::save_trusted_device(kEmail, key->view(), *secret);
    ASSERT_EQ(page.call("login", password), "false");
    EXPECT_EQ(requests_to("/v1/mfa/assert/start"), 2U);
    ASSERT_TRUE(state->session.session.cloud);
    EXPECT_TRUE(state->session.session.cloud->online);
}

}  // namespace
}  // namespace velmora::commands::two_step_sign_in_test
