/*
 * Checks the command that links a local space to a cloud account, from refusals to adoption and
 * offline use. The tests create a local account, point the settings at the test service and call
 * the command, whose answer is "true" if the device adopted another account's key and "false" if
 * it kept its own. They then compare the service's records, the saved link and the session in
 * memory, which can differ when a step fails. Synchronisation goes on after the answer, so its log
 * lines are awaited.
 */
#include <gtest/gtest.h>

#include <future>
#include <velmora/app/same_password.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "../unchangeable_path.hpp"
#include "account_fixture.hpp"

namespace velmora::commands::cloud_connect_test {
namespace {

using cp_client::testing::RouteFault;
using storage::testing::run_task;
using testing::AccountCommandsTest;
using testing::failed;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kPassword = "una-password";

nlohmann::json connect_args(std::string_view email, std::string_view password = kPassword) {
    return {{"email", email}, {"password", password}};
}

class CloudConnect : public AccountCommandsTest {
  protected:
    // Called by the tests and not from a SetUp, because one of them needs a device with no open
    // local space.
    void create() { ASSERT_EQ(page.call("create", {{"password", kPassword}}), "null"); }

    // Counts completed runs by their log line. The total grows through the test, so a second
    // connection is expected to bring it to 2.
    [[nodiscard]] std::size_t sync_runs() const {
        return log_lines("[timing] sync.ripresa completata").size();
    }

    const app::Session& session() const { return state->session.session; }
};

TEST_F(CloudConnect, LockedNothingIsAskedAndTheSettingsStayUntouched) {
    EXPECT_EQ(page.call("cloud_connect", connect_args(kEmail)),
              failed(app::i18n_error("err.non_autenticato_locale", {},
                                     "Accedi prima al tuo spazio locale.")));
    EXPECT_TRUE(service.requests().empty());
    // The file must not even exist: a refusal that wrote default settings would fail here.
    EXPECT_FALSE(std::filesystem::exists(config_path()));
}

TEST_F(CloudConnect, ANewAccountGetsTheLocalRecordAndTheLinkAsTyped) {
    create();
    use_service_override();
    // The leading space and the capitals are deliberate: the link must store the address exactly
    // as typed, even though the account is created with it.
    const std::string typed = " Ada@Example.com";
    EXPECT_EQ(page.call("cloud_connect", connect_args(typed)), "false");
    EXPECT_TRUE(service.blob("account"));
    // The first save has to fill the backup too, with the same content.
    EXPECT_EQ(service.blob("account"), service.blob("account.bak"));
    EXPECT_TRUE(service.blob("identity"));
    const app::Config config = app::load_config(config_path());
    EXPECT_EQ(config.cloud, (app::CloudLink{.cp_url = service.base_url(), .email = typed}));
    EXPECT_EQ(config.cp_url_override, service.base_url());
    ASSERT_TRUE(session().cloud);
    EXPECT_TRUE(session().cloud->online);
    // The run ends after the command has answered, so an immediate check could come too early.
    EXPECT_TRUE(eventually([&] { return sync_runs() == 1; }));
}

TEST_F(CloudConnect, AnEmptyDeviceAdoptsAnAccountOfAnotherKey) {
    app::testing::Computer first(folder.path() / "primo", kPassword);
    ASSERT_TRUE(seed_account(first, kEmail, kPassword));
    create();
    use_service_override();
    EXPECT_EQ(page.call("cloud_connect", connect_args(kEmail)), "true");
    // Compares the key bytes, since a "true" answer alone would not prove that the session now
    // holds the first computer's key.
    EXPECT_TRUE(std::ranges::equal(session().user_key->view(), first.session.user_key->view()));
}

TEST_F(CloudConnect, RefusalsOfTheFlowAreAnsweredAndLinkNothing) {
    app::testing::Computer first(folder.path() / "primo", "quella-del-cloud");
    ASSERT_TRUE(seed_account(first, "esiste@example.com", "quella-del-cloud"));
    create();
    use_service_override();
    // The registrations field is the number of register/start requests expected. An unknown
    // address with a password other than the local one is refused before registering, so 0. The
    // other two rows get as far as one registration, and both end in the wrong-password error: one
    // through the scripted 409, the other because the address is already taken.
    const struct {
        const char* what;
        std::string email;
        std::string password;
        std::optional<RouteFault> fault;
        std::string error;
        std::size_t registrations;
    } cases[] = {
        {"unknown e-mail, other password",
         "nuovo@example.com",
         "un'altra-password",
         {},
         std::string(app::kSamePasswordText),
         0},
        {"registration answered 409", "doppio@example.com", std::string(kPassword),
         RouteFault{.method = "POST", .path = "/v1/register/finish", .status = 409},
         app::i18n_error("err.cloud.pw_errata", {}, "Password del cloud non corretta."), 1},
        {"existing account, other password",
         "esiste@example.com",
         std::string(kPassword),
         {},
         app::i18n_error("err.cloud.pw_errata", {}, "Password del cloud non corretta."),
         1},
    };
    // Pins the length of the shared text, so an edit that changes it has to update this number as
    // well.
    EXPECT_EQ(app::kSamePasswordText.size(), 306U);
    for (const auto& c : cases) {
        // Without this, the 409 scripted for the second row could also answer the registration of
        // the third.
        service.clear_faults();
        if (c.fault) service.script(*c.fault);
        // Requests add up over the rows and the seeding, so only the difference belongs to this
        // row.
        const std::size_t before = requests_to("/v1/register/start");
        EXPECT_EQ(page.call("cloud_connect", connect_args(c.email, c.password)), failed(c.error))
            << c.what;
        EXPECT_EQ(requests_to("/v1/register/start") - before, c.registrations) << c.what;
        EXPECT_FALSE(app::load_config(config_path()).cloud) << c.what;
        EXPECT_FALSE(session().cloud) << c.what;
    }
}

TEST_F(CloudConnect, AnUnreachableServiceWithACacheStillLinks) {
    create();
    use_service_override();
    ASSERT_EQ(page.call("cloud_connect", connect_args(kEmail)), "false");
    // Adds a disk to the cloud catalog while the service is reachable; the callback edits the
    // entries in place and reports success with an empty expected.
    ASSERT_TRUE(run_task(state::update_disk_catalog(
        session().cloud->space->records(), [](std::vector<state::DiskEntry>& entries) {
            state::DiskEntry disk;
            disk.id = DiskId{{5}};
            disk.name = "Nel cloud";
            entries.push_back(disk);
            return std::expected<void, state::CoreError>{};
        })));
    // The first run must be over before the address changes; otherwise it could fall in the
    // offline part and blur the count of 2 expected at the end.
    ASSERT_TRUE(eventually([&] { return sync_runs() == 1; }));

    // An address where nothing listens, so the second connection has only the cache to open from.
    const std::string down = app::testing::closed_base_url();
    ASSERT_TRUE(app::update_config(config_path(),
                                   [&](app::Config& config) { config.cp_url_override = down; }));
    EXPECT_EQ(page.call("cloud_connect", connect_args(kEmail)), "false");
    ASSERT_TRUE(session().cloud);
    EXPECT_FALSE(session().cloud->online);
    // The link takes the address in force at the second connection, even though that address could
    // not be reached.
    EXPECT_EQ(app::load_config(config_path()).cloud,
              (app::CloudLink{.cp_url = down, .email = std::string(kEmail)}));
    EXPECT_TRUE(eventually([&] { return sync_runs() == 2; }));
}

TEST_F(CloudConnect, AnUnwritableSettingsFolderAnswersTheSystemTextAndKeepsTheCloud) {
    create();
    use_service_override();
    // Frozen only after the set-up is done, so the write that fails is the one that saves the
    // link.
    const testing::UnchangeablePath frozen(settings_folder());
    if (!frozen.made()) GTEST_SKIP() << "the settings folder cannot be made unchangeable here";
    EXPECT_EQ(page.call("cloud_connect", connect_args(kEmail)), failed(frozen.expected_error()));
    // Saving the link is the last step to fail here: the command reports the error, yet the cloud
    // session it opened stays online in memory.
    ASSERT_TRUE(session().cloud);
    EXPECT_TRUE(session().cloud->online);
    EXPECT_FALSE(app::load_config(config_path()).cloud);
}

TEST_F(CloudConnect, ASettingChangedWhileTheFlowWaitsIsKept) {
    create();
    use_service_override();
    service.script(
        {.method = "POST", .path = "/v1/login/start", .delay = std::chrono::milliseconds(600)});
    // Runs on another thread because the call blocks for the delayed login. If an assertion
    // returns early, the future's destructor waits for the call, so it cannot outlive the fixture
    // it refers to.
    auto answer = std::async(std::launch::async,
                             [&] { return page.call("cloud_connect", connect_args(kEmail)); });
    // Once the request has arrived the command is inside its 600 ms wait, so the edit below is
    // sure to fall in the middle of the flow.
    ASSERT_TRUE(eventually([&] { return requests_to("/v1/login/start") == 1; }));
    ASSERT_TRUE(app::update_config(
        config_path(), [](app::Config& config) { config.snapshot_interval_secs = 77; }));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get(), "false");
    const app::Config config = app::load_config(config_path());
    // A command that wrote back settings loaded before the wait would lose the 77; both this value
    // and the new link must be there.
    EXPECT_EQ(config.snapshot_interval_secs, 77U);
    EXPECT_TRUE(config.cloud);
}

}  // namespace
}  // namespace velmora::commands::cloud_connect_test
