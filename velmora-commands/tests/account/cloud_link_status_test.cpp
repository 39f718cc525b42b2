/*
 * Runs the page's cloud link commands against a fake service and compares their JSON answers, the
 * session, config.json and the requests the service received. A test starts from a local account
 * and, where it needs a link, adds one with connect() or link_to(). It then forces a case by
 * changing the session's cloud part, the config or the service's script. Request counts are taken
 * before a call and compared after it, which is how the tests tell an answer given locally from
 * one the service was asked for.
 */
#include <gtest/gtest.h>

#include <velmora/app/config_file.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/storage/session_expiry.hpp>

#include "../unchangeable_path.hpp"
#include "account_fixture.hpp"

namespace velmora::commands::cloud_link_status_test {
namespace {

using cp_client::testing::RouteFault;
using testing::AccountCommandsTest;
using testing::failed;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kPassword = "una-password";

class CloudLinkStatus : public AccountCommandsTest {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on the
    // local account being there.
    void SetUp() override { ASSERT_EQ(page.call("create", {{"password", kPassword}}), "null"); }

    void connect() { connect_new_account(kEmail, kPassword); }

    // The live session by reference: tests change it in place to reach states no command here
    // produces.
    app::Session& session() { return state->session.session; }
};

TEST_F(CloudLinkStatus, TheStatusIsTheSessionsLink) {
    EXPECT_EQ(page.call("cloud_status"), R"({"connected":false,"email":null,"online":false})");
    connect();
    EXPECT_EQ(page.call("cloud_status"),
              R"({"connected":true,"email":"ada@example.com","online":true})");
    storage::mark_session_expired();
    EXPECT_EQ(page.call("cloud_status"),
              R"({"connected":true,"email":"ada@example.com","online":true})")
        << "the expired flag is not the link's";
    // With the client dropped and the flag cleared by hand, the link itself stays: connected and
    // email still come from it, and only online changes.
    session().cloud->client.reset();
    session().cloud->online = false;
    EXPECT_EQ(page.call("cloud_status"),
              R"({"connected":true,"email":"ada@example.com","online":false})")
        << "opened from the cache";
}

TEST_F(CloudLinkStatus, TheProbeAsksTheServiceWithinThreeSeconds) {
    EXPECT_EQ(page.call("cloud_probe"), "false");
    // With no link the probe answers by itself and sends nothing.
    EXPECT_TRUE(service.requests().empty());
    connect();
    // Counted after connecting, so that requests to this route made while linking do not enter the
    // difference.
    const std::size_t probes = requests_to("/v1/verify/status");
    EXPECT_EQ(page.call("cloud_probe"), "true");
    EXPECT_EQ(requests_to("/v1/verify/status"), probes + 1);

    // The expired flag is cleared first, so finding it set afterwards is the work of this 401. The
    // probe is still true, because a 401 is an answer too.
    storage::reset_session_state();
    service.script({.method = "GET", .path = "/v1/verify/status", .status = 401});
    EXPECT_EQ(page.call("cloud_probe"), "true");
    EXPECT_TRUE(storage::session_expired());

    service.clear_faults();
    // The answer would come after 3500 ms at the earliest, so returning in under 3400 ms shows
    // that the probe gave up by itself, with 400 ms of slack over its three seconds.
    service.script(
        {.method = "GET", .path = "/v1/verify/status", .delay = std::chrono::milliseconds(3500)});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(page.call("cloud_probe"), "false");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3400));

    session().cloud->client.reset();
    const std::size_t sent = service.requests().size();
    EXPECT_EQ(page.call("cloud_probe"), "false");
    EXPECT_EQ(service.requests().size(), sent);
}

TEST_F(CloudLinkStatus, TheServerIsReachableWhenItAnswersAtAll) {
    use_service_override();
    EXPECT_EQ(page.call("cloud_server_reachable"), "false") << "no link in config.json";
    EXPECT_TRUE(service.requests().empty());

    link_to(std::string(kEmail));
    // Even a 500 counts as reachable: what matters is that an answer came, not its status.
    service.script({.method = "GET", .path = "/v1/health", .status = 500});
    EXPECT_EQ(page.call("cloud_server_reachable"), "true");
    EXPECT_EQ(requests_to("/v1/health"), 1U);
    const auto requests = service.requests();
    EXPECT_FALSE(requests.back().headers.contains("authorization"));

    // An override of blanks alone counts as none, so the fake service is not asked and its count
    // stays at 1.
    ASSERT_TRUE(app::update_config(config_path(),
                                   [](app::Config& config) { config.cp_url_override = "   "; }));
    EXPECT_EQ(page.call("cloud_server_reachable"), "false") << "the build's address is asked";
    EXPECT_EQ(requests_to("/v1/health"), 1U);
}

TEST_F(CloudLinkStatus, DisconnectForgetsTheLinkAndKeepsTheOtherSettings) {
    connect();
    // A recognisable value, to show that disconnecting rewrites the link and leaves the other
    // settings.
    ASSERT_TRUE(app::update_config(
        config_path(), [](app::Config& config) { config.snapshot_interval_secs = 77; }));
    const std::size_t sent = service.requests().size();
    EXPECT_EQ(page.call("cloud_disconnect"), "null");
    // Disconnecting with no link left succeeds as well, and neither call tells the service.
    EXPECT_EQ(page.call("cloud_disconnect"), "null");
    EXPECT_EQ(service.requests().size(), sent);
    EXPECT_FALSE(session().cloud);
    EXPECT_TRUE(session().local_space);
    const app::Config config = app::load_config(config_path());
    EXPECT_FALSE(config.cloud);
    EXPECT_EQ(config.snapshot_interval_secs, 77U);
    EXPECT_EQ(config.cp_url_override, service.base_url());
    EXPECT_EQ(page.call("cloud_status"), R"({"connected":false,"email":null,"online":false})");
}

TEST_F(CloudLinkStatus, AnUnwritableSettingsFolderAnswersTheSystemTextWithTheSessionLinkGone) {
    connect();
    // Made after connect(), which has to store the link in this same folder first.
    const testing::UnchangeablePath frozen(settings_folder());
    if (!frozen.made()) GTEST_SKIP() << "the settings folder cannot be made unchangeable here";
    // The write fails, yet the session has already lost its link while the file keeps it, so the
    // two differ after this error.
    EXPECT_EQ(page.call("cloud_disconnect"), failed(frozen.expected_error()));
    EXPECT_FALSE(session().cloud);
    EXPECT_TRUE(app::load_config(config_path()).cloud);
}

TEST_F(CloudLinkStatus, SignOutFromACloudSessionLeavesNoSpace) {
    connect();
    EXPECT_EQ(page.call("logout"), "null");
    EXPECT_EQ(page.call("trashed_disks", {{"space", "local"}}), failed("Non autenticato."));
    EXPECT_EQ(page.call("trashed_disks", {{"space", "cloud"}}),
              failed("Non connesso a un account Velmora."));
    // Signing out with nothing open is not an error.
    EXPECT_EQ(page.call("logout"), "null");
}

}  // namespace
}  // namespace velmora::commands::cloud_link_status_test
