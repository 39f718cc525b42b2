/*
 * Checks how the file holding passkeys made by the program itself is sealed, reloaded and
 * resealed. The fixture creates a local account, and the tests then drive page commands and try
 * the file against a chosen user key. A restart is imitated by clearing the in-memory
 * authenticator, so credentials present after the next login must have come from the file.
 */
#include <gtest/gtest.h>

#include <velmora/commands/account/application_authenticator.hpp>
#include <velmora/crypto/device_record.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/webauthn/credential_export.hpp>

#include "account_fixture.hpp"

namespace velmora::commands::application_authenticator_test {
namespace {

using cp_client::testing::FinishAnswer;
using testing::AccountCommandsTest;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kPassword = "una-password";

class ApplicationAuthenticator : public AccountCommandsTest {
  protected:
    void SetUp() override { ASSERT_EQ(page.call("create", password()), "null"); }

    static nlohmann::json password() { return {{"password", kPassword}}; }

    // The adopted argument is the expected answer: "true" when the session takes over the key of
    // an account already on the service, "false" when it keeps its own.
    void connect(std::string_view adopted) {
        use_service_override();
        ASSERT_EQ(page.call("cloud_connect", {{"email", kEmail}, {"password", kPassword}}),
                  adopted);
    }

    // A missing or unreadable file also gives false, so a negative check means something only
    // after a positive one.
    [[nodiscard]] bool file_opens_under(crypto::KeyView key) const {
        const auto stored = storage::read_file(authenticator_file_path());
        return stored && crypto::open_device_sealed(key, *stored).has_value();
    }

    const app::Session& session() const { return state->session.session; }
};

TEST_F(ApplicationAuthenticator, APasskeyAddedHereSignsInAfterARestart) {
    connect("false");
    ASSERT_EQ(page.call("mfa_aggiungi_passkey", {{"nome", "Questo PC"}}), "null");
    ASSERT_EQ(service.mfa().passkeys().size(), 1U);
    EXPECT_TRUE(file_opens_under(session().user_key->view()));
    const auto stored = storage::read_file(authenticator_file_path());
    ASSERT_TRUE(stored);
    // ranges::search returns an empty subrange when the pattern is not found, hence size 0.
    EXPECT_EQ(std::ranges::search(*stored, webauthn::export_credentials()).size(), 0U)
        << "sealed, not in the clear";

    webauthn::reset_authenticator();  // what a new run starts with
    // With a ticket as the answer, the password alone does not finish the sign-in, so the reloaded
    // passkey has to be used.
    service.sign_in().set_policy(std::string(kEmail), {.answer = FinishAnswer::Ticket});
    ASSERT_EQ(page.call("login", password()), "false");
    EXPECT_EQ(requests_to("/v1/mfa/assert/finish"), 1U);
    ASSERT_TRUE(session().cloud);
    EXPECT_TRUE(session().cloud->online);
    EXPECT_EQ(webauthn::credential_count(), 1U);
}

TEST_F(ApplicationAuthenticator, AnAdoptionSealsTheFileAgainUnderTheNewKey) {
    app::testing::Computer first(folder.path() / "primo", kPassword);
    ASSERT_TRUE(seed_account(first, kEmail, kPassword));
    add_passkey();
    // Taken before connect, which replaces the session's key; the old key is needed later to show
    // that it no longer opens the file.
    const auto own_key = session().user_key;
    save_authenticator(own_key->view());
    ASSERT_TRUE(file_opens_under(own_key->view()));

    connect("true");
    const auto adopted_key = session().user_key;
    EXPECT_TRUE(file_opens_under(adopted_key->view()));
    EXPECT_FALSE(file_opens_under(own_key->view()));

    webauthn::reset_authenticator();
    ASSERT_EQ(page.call("login", password()), "false");
    EXPECT_EQ(webauthn::credential_count(), 1U);
}

TEST_F(ApplicationAuthenticator, AFileThatDoesNotOpenIsNeverOverwritten) {
    const std::vector<std::uint8_t> foreign = {1, 2, 3};
    std::filesystem::create_directories(authenticator_file_path().parent_path());
    // replace_file returns an error value, so false here means the write succeeded.
    ASSERT_FALSE(storage::replace_file(authenticator_file_path(),
                                       authenticator_file_path().string() + ".tmp", foreign));
    // Puts a credential in memory, so that a save during login would have something to write over
    // the foreign bytes.
    add_passkey();
    link_to(std::string(kEmail));
    ASSERT_EQ(page.call("login", password()), "false");
    EXPECT_EQ(storage::read_file(authenticator_file_path()), foreign);
}

}  // namespace
}  // namespace velmora::commands::application_authenticator_test
