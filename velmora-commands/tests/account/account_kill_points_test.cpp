#include <gtest/gtest.h>

#include <velmora/app/user_error.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/opaque_login.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/types/text_bytes.hpp>

#include "../../src/account/service_password.hpp"
#include "account_fixture.hpp"

namespace velmora::commands::account_kill_points_test {
namespace {

using storage::testing::run_task;
using testing::AccountCommandsTest;
using testing::failed;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kCurrent = "una-password";
constexpr std::string_view kNew = "la-nuova-password";

std::string cloud_password_refused() {
    return app::i18n_error("err.cloud.pw_errata", {}, "Password del cloud non corretta.");
}

class AccountKillPoints : public AccountCommandsTest {
  protected:
    void SetUp() override { ASSERT_EQ(page.call("create", {{"password", kCurrent}}), "null"); }

    app::Session& session() { return state->session.session; }

    std::string generate() {
        const auto answer = page.call("generate_recovery", {{"current", kCurrent}});
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? nlohmann::json::parse(answer.text).get<std::string>() : std::string();
    }

    bool service_signs_in(std::string_view password) {
        const auto login = run_task(cp_client::opaque_login(
            service.base_url(), kEmail, text_bytes(password), nullptr,
            {.http = std::nullopt, .config = {.ksf = cp_client::identity_ksf}}));
        return login && std::holds_alternative<cp_client::LoginOutcome::Session>(login->value);
    }

    std::shared_ptr<storage::BlobStore> service_copy() {
        return cp_client::cp_client_new(service.base_url(),
                                        crypto::LockedText(service.issue_token()));
    }

    bool copy_opens_with(std::string_view password) {
        return run_task(state::unlock_account(service_copy(), password)).has_value();
    }

    // Linked with kCurrent, then a recovery sets kNew on this computer alone.
    void recover_leaving_the_cloud_behind() {
        use_service_override();
        ASSERT_EQ(page.call("cloud_connect", {{"email", kEmail}, {"password", kCurrent}}), "false");
        const std::string key = generate();
        ASSERT_EQ(page.call("recover", {{"recoveryKey", key}, {"newPassword", kNew}}), "null");
    }

    // After the recovery, a relink killed once the service took kNew, before its copy followed.
    void kill_a_relink_after_a_recovery() {
        recover_leaving_the_cloud_behind();
        const auto& client = *session().cloud->client;
        const auto registered = run_task(register_service_password(
            client, kEmail, text_bytes(kNew), {.ksf = cp_client::identity_ksf}));
        ASSERT_TRUE(registered.result) << registered.result.error().message();
    }

    // The restart: signed out, then unlocked with kNew, which leaves the cloud off.
    void unlock_again() {
        session().cloud.reset();
        session().local_space.reset();
        session().user_key.reset();
        EXPECT_EQ(page.call("login", {{"password", kNew}}), "false");
        EXPECT_FALSE(session().cloud && session().cloud->online);
    }

    testing::Answer relink(std::string_view cloud_password) {
        return page.call("cloud_relink", {{"cloudPassword", cloud_password}, {"password", kNew}},
                         std::chrono::seconds(20));
    }
};

// A kill once the service took the new password, before either copy of the record followed: the
// next unlock with the current password is local only, and a relink with the new one as the
// cloud's password brings the three back to one password.
TEST_F(AccountKillPoints, AKillAfterTheServicesPasswordIsMendedByARelink) {
    use_service_override();
    ASSERT_EQ(page.call("cloud_connect", {{"email", kEmail}, {"password", kCurrent}}), "false");
    const auto& client = *session().cloud->client;
    const auto registered = run_task(register_service_password(
        client, kEmail, text_bytes(kNew), {.ksf = cp_client::identity_ksf}));
    ASSERT_TRUE(registered.result) << registered.result.error().message();
    ASSERT_TRUE(service_signs_in(kNew));

    session().cloud.reset();
    session().local_space.reset();
    session().user_key.reset();
    EXPECT_EQ(page.call("login", {{"password", kNew}}).ok, false);
    EXPECT_EQ(page.call("login", {{"password", kCurrent}}), "false");
    EXPECT_FALSE(session().cloud && session().cloud->online);

    EXPECT_EQ(page.call("cloud_relink", {{"cloudPassword", kNew}, {"password", kCurrent}},
                        std::chrono::seconds(20)),
              "false");
    EXPECT_TRUE(service_signs_in(kCurrent));
    EXPECT_TRUE(session().cloud && session().cloud->online);
}

// After a recovery the cloud keeps the password from before while the computer has a new one;
// a relink is killed once the service took the new password, before its copy followed. One of
// the two passwords the user knows must link the account again.
TEST_F(AccountKillPoints, AKilledRelinkAfterARecoveryLeavesAWayBackToTheCloud) {
    kill_a_relink_after_a_recovery();
    unlock_again();
    const auto with_new = relink(kNew);
    const auto with_old = relink(kCurrent);
    EXPECT_TRUE(with_new.ok || with_old.ok) << with_new.text << " / " << with_old.text;
    EXPECT_TRUE(session().cloud && session().cloud->online);
}

// The relink after that kill stops at its copy's save: the service goes back to the password its
// copy still opens with, so the two open with one password again, and that password links the
// account once the copy can be saved.
TEST_F(AccountKillPoints, ARelinkWhoseCopyIsNotSavedPutsTheServiceBackWithItsCopy) {
    kill_a_relink_after_a_recovery();
    unlock_again();
    service.script({.method = "PUT", .path = "/v1/blob", .key = "account", .status = 500});
    const auto stopped = relink(kCurrent);
    service.clear_faults();
    ASSERT_FALSE(stopped.ok);
    EXPECT_EQ(testing::parse_error_string(stopped.text).key, "err.cloud.identita_aggiorna")
        << stopped.text;
    EXPECT_TRUE(service_signs_in(kCurrent));
    EXPECT_FALSE(service_signs_in(kNew));
    EXPECT_TRUE(copy_opens_with(kCurrent));

    EXPECT_EQ(relink(kCurrent), "false");
    EXPECT_TRUE(session().cloud && session().cloud->online);
    EXPECT_TRUE(service_signs_in(kNew));
    EXPECT_TRUE(copy_opens_with(kNew));
}

// A relink stopped once the service's copy took the local password, the service still at the one
// from before: the cloud password signs in, the local one opens the copy.
TEST_F(AccountKillPoints, ACopyAlreadyUnderTheLocalPasswordIsOpenedWithIt) {
    recover_leaving_the_cloud_behind();
    ASSERT_TRUE(
        run_task(state::replicate_account_record(service_copy(), session().local_store, true)));
    unlock_again();
    EXPECT_EQ(relink(kCurrent), "false");
    EXPECT_TRUE(session().cloud && session().cloud->online);
    EXPECT_TRUE(service_signs_in(kNew));
    EXPECT_TRUE(copy_opens_with(kNew));
}

// A cloud password the service refuses and the copy does not open with is refused as a wrong
// one, even where the local password signs in, and changes nothing.
TEST_F(AccountKillPoints, AWrongCloudPasswordIsRefusedWhicheverPasswordTheServiceTakes) {
    kill_a_relink_after_a_recovery();
    unlock_again();
    EXPECT_EQ(relink("non-quella"), failed(cloud_password_refused()));
    EXPECT_TRUE(service_signs_in(kNew));
    EXPECT_TRUE(copy_opens_with(kCurrent));

    ASSERT_EQ(relink(kCurrent), "false");
    EXPECT_EQ(relink("non-quella"), failed(cloud_password_refused()));
    EXPECT_TRUE(service_signs_in(kNew));
    EXPECT_TRUE(copy_opens_with(kNew));
}

}  // namespace
}  // namespace velmora::commands::account_kill_points_test
