/*
 * Checks what unlinking the cloud does to this computer's place among the trusted devices. With a
 * trusted device record kept, the command finds the row the service marks as this computer,
 * deletes it there, and then drops the local record and the link. A service that cannot do its
 * part does not stop the unlink: it leaves a log line with the reason. The service starts with two
 * devices that have different secrets, and a token issued for one of those secrets is what gets
 * its row marked.
 */
#include <gtest/gtest.h>

#include <velmora/app/config_file.hpp>

#include "two_step_fixture.hpp"

namespace velmora::commands::this_device_revocation_test {
namespace {

using testing::Answer;
using testing::TwoStepTest;

// The text stops at the open parenthesis, because the reason after it differs from case to case.
constexpr std::string_view kLogLine = "[timing] mfa.dispositivo: revoca non inviata al servizio (";

class ThisDeviceRevocation : public TwoStepTest {
  protected:
    // Done here and not in a constructor because ASSERT returns from the function, which a
    // constructor does not allow. The second device is the one link_as_this_computer signs in as,
    // by its secret.
    void SetUp() override {
        ASSERT_EQ(page.call("create", {{"password", "una-password"}}), "null");
        link_to(std::string(testing::kLinkEmail));
        service.mfa().add_device(
            {"pc-altro", "Casa", 1'700'000'000, std::nullopt, "segreto-altro"});
        service.mfa().add_device({"pc-qui", "Ufficio", 1'700'000'100, std::nullopt, "segreto-qui"});
    }

    // Linked as the sign-in of this computer, whose secret the service knows, leaves it.
    void link_as_this_computer() {
        auto http = storage::HttpClient::create(
            {std::chrono::seconds(5), std::chrono::seconds(5), std::nullopt});
        ASSERT_TRUE(http);
        // The session is built by hand because the token has to be issued for this device's
        // secret. The space stays null: these tests use the client and not the stored data.
        state->session.session.cloud = app::CloudSession{
            .email = std::string(testing::kLinkEmail),
            .link_text = "collegato",
            .space = nullptr,
            .client = cp_client::cp_client_new(
                service.base_url(),
                crypto::LockedText(service.issue_token_of_device("segreto-qui")), std::move(*http)),
            .online = true,
        };
    }

    [[nodiscard]] std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        for (const auto& device : service.mfa().devices()) ids.push_back(device.id);
        return ids;
    }
};

TEST_F(ThisDeviceRevocation, TheStatusMarksThisComputersRow) {
    link_as_this_computer();
    const Answer answer = page.call("mfa_stato");
    ASSERT_TRUE(answer.ok) << answer.text;
    // Rows are positional, and the mark is a fifth element present on this computer's row alone.
    // The other row keeps four elements and has no false.
    EXPECT_EQ(nlohmann::ordered_json::parse(answer.text).at("dispositivi").dump(),
              R"([["pc-altro","Casa",1700000000,null],["pc-qui","Ufficio",1700000100,null,true]])");
}

TEST_F(ThisDeviceRevocation, UnlinkingRevokesThisComputerAtTheServiceAndForgetsItsSecret) {
    link_as_this_computer();
    keep_trusted_device();
    EXPECT_EQ(page.call("cloud_disconnect"), "null");
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"pc-altro"});
    // The id comes from the marked row. If no DELETE was sent, at(0) throws and the test fails
    // here.
    EXPECT_EQ(requests_of("DELETE", "/v1/mfa/device").at(0).target, "/v1/mfa/device?id=pc-qui");
    EXPECT_FALSE(trusted_device_kept());
    // The configuration is read again from disk, so the link has to be gone from the file and not
    // just from the session.
    EXPECT_FALSE(app::load_config(config_path()).cloud);
    EXPECT_TRUE(log_lines(std::string(kLogLine)).empty());
}

// A service that cannot be told does not keep the unlink back: the secret goes all the same and
// the log says the service still trusts the computer.
TEST_F(ThisDeviceRevocation, AServiceThatCannotBeToldLeavesTheSecretDroppedAndALogLine) {
    // Each link is a function so that it runs when its row does; run while the table is built, the
    // last one would set the session for all three.
    const struct {
        const char* name;
        std::function<void()> link;
        std::string_view why;
    } cases[] = {
        {"unreachable", [&] { link_to_nowhere(); }, "offline: server non raggiungibile"},
        {"opened from the cache", [&] { link_from_cache(); }, "nessuna connessione al servizio"},
        {"not marking this one", [&] { link_online(); }, "il servizio non indica questo computer"},
    };
    for (const auto& c : cases) {
        // The log is removed before each row, so the single line expected below belongs to that
        // row.
        std::filesystem::remove(log_path());
        c.link();
        keep_trusted_device();
        EXPECT_EQ(page.call("cloud_disconnect"), "null") << c.name;
        EXPECT_FALSE(trusted_device_kept()) << c.name;
        EXPECT_FALSE(state->session.session.cloud) << c.name;
        const auto lines = log_lines(std::string(kLogLine));
        ASSERT_EQ(lines.size(), 1U) << c.name;
        EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
    }
    // Both devices are still listed: even the reachable service of the last row was sent no
    // deletion that took effect, as no row was marked.
    EXPECT_EQ(listed_ids().size(), 2U);
}

TEST_F(ThisDeviceRevocation, WithoutATrustedDeviceRecordNothingIsSent) {
    link_as_this_computer();
    // Counted after the link, which may have sent requests of its own. The service could mark this
    // computer here, but with no local record the unlink does not contact it, and both devices
    // stay.
    const std::size_t sent = service.requests().size();
    EXPECT_EQ(page.call("cloud_disconnect"), "null");
    EXPECT_EQ(service.requests().size(), sent);
    EXPECT_EQ(listed_ids().size(), 2U);
}

}  // namespace
}  // namespace velmora::commands::this_device_revocation_test
