/*
 * Checks what the local login does about a linked cloud account: it goes online, falls back to the
 * cached cloud space or the local space alone when the limit passes, and still succeeds when the
 * cloud part fails. Second factors, adoption of an account made on another computer, relinking and
 * the purge at login are covered too. The evidence comes from the session, the requests received
 * and the log. connect() empties that log, so later counts concern only what follows it, and tests
 * drop the session's cloud part where the next login must build it again.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>
#include <velmora/app/session_expiry_watch.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/commands/account/login.hpp>
#include <velmora/engine/disk_purge.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "account_fixture.hpp"

namespace velmora::commands::login_cloud_test {
namespace {

using cp_client::testing::FinishAnswer;
using cp_client::testing::RouteFault;
using storage::testing::run_task;
using testing::AccountCommandsTest;
using testing::kTestCloudLimit;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kPassword = "una-password";

// Built on first use and then shared by reference.
const nlohmann::json& password_args() {
    static const nlohmann::json args = {{"password", std::string(kPassword)}};
    return args;
}

class LoginCloud : public AccountCommandsTest {
  protected:
    void SetUp() override { ASSERT_EQ(page.call("create", password_args()), "null"); }

    // The account registered by this installation, linked, and the log emptied.
    void connect() {
        use_service_override();
        ASSERT_EQ(page.call("cloud_connect", {{"email", kEmail}, {"password", kPassword}}),
                  "false");
        // Linking starts a sync resume of its own. Its line is awaited before the log is removed,
        // or it could land in the new log and be counted by sync_runs() as the next login's.
        ASSERT_TRUE(
            eventually([&] { return !log_lines("[timing] sync.ripresa completata").empty(); }));
        std::filesystem::remove(log_path());
    }

    [[nodiscard]] std::size_t sync_runs() const {
        return log_lines("[timing] sync.ripresa completata").size();
    }

    const app::Session& session() const { return state->session.session; }
};

TEST_F(LoginCloud, WithoutALinkNothingIsSentAndTheSyncResumeStillRuns) {
    EXPECT_EQ(page.call("login", password_args()), "false");
    EXPECT_TRUE(service.requests().empty());
    // No "establish" event appears at all: without a link that step is skipped, not run and
    // failed.
    EXPECT_EQ(timing_events("login."), (std::vector<std::string>{"login.local", "login.total"}));
    // The resume may end after the login has answered, so its line is awaited instead of read at
    // once.
    EXPECT_TRUE(eventually([&] { return sync_runs() == 1; }));
    EXPECT_FALSE(session().cloud);
}

TEST_F(LoginCloud, LinkedTheSignInGoesOnlineWithItsLinesInOrder) {
    connect();
    EXPECT_EQ(app::load_config(config_path()).cloud,
              (app::CloudLink{.cp_url = service.base_url(), .email = std::string(kEmail)}));
    // Dropped so that the cloud session found below is the login's work and not what connect()
    // left.
    state->session.session.cloud.reset();

    EXPECT_EQ(page.call("login", password_args()), "false");
    std::vector<std::string> sign_in_events;
    // Keeps the order of the log but only these two families of events. login.establish comes
    // after establish.total because it encloses that whole flow.
    for (const auto& event : timing_events("")) {
        if (event.starts_with("login.") || event.starts_with("establish."))
            sign_in_events.push_back(event);
    }
    EXPECT_EQ(sign_in_events,
              (std::vector<std::string>{"login.local", "establish.cp_login", "establish.identity",
                                        "establish.extras", "establish.catalog", "establish.total",
                                        "login.establish", "login.total"}));
    const auto establish = log_lines("[timing] login.establish");
    ASSERT_EQ(establish.size(), 1U);
    EXPECT_TRUE(establish.front().ends_with("(riconnessione cloud, timed_out=false)"))
        << establish.front();
    ASSERT_TRUE(session().cloud);
    EXPECT_TRUE(session().cloud->online);
    EXPECT_TRUE(eventually([&] { return sync_runs() == 1; }));
}

TEST_F(LoginCloud, AStalledServiceGivesWayToTheCacheOrToTheLocalSpaceAlone) {
    // No cache yet: the link alone, made by hand.
    link_to(std::string(kEmail));
    // The delay outlasts the limit, so the login has to give up on the service rather than receive
    // a late answer.
    service.script({.method = "POST", .path = "/v1/login/start", .delay = std::chrono::seconds(3)});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(page.call("login", password_args()), "false");
    // The login used the whole limit before going on, so it was the limit that ended the wait and
    // not an early error.
    EXPECT_GE(std::chrono::steady_clock::now() - started, kTestCloudLimit);
    EXPECT_FALSE(session().cloud);
    const auto alone = log_lines("[shell] login establish_cloud: timeout e nessuna cache (");
    ASSERT_EQ(alone.size(), 1U) << log_text();
    EXPECT_TRUE(alone.front().ends_with(") -> solo locale")) << alone.front();
    EXPECT_TRUE(log_lines("[timing] login.establish").front().ends_with("timed_out=true)"));

    // With the cache an online connection leaves, which holds a catalog.
    service.clear_faults();
    // The stall has to be cleared before this, as connecting signs in through the same route. It
    // also empties the log, so the single line expected below belongs to the second login alone.
    connect();
    ASSERT_TRUE(run_task(state::update_disk_catalog(
        session().cloud->space->records(), [](std::vector<state::DiskEntry>& entries) {
            state::DiskEntry disk;
            disk.id = DiskId{{7}};
            disk.name = "Nel cloud";
            entries.push_back(disk);
            return std::expected<void, state::CoreError>{};
        })));
    service.script({.method = "POST", .path = "/v1/login/start", .delay = std::chrono::seconds(3)});
    EXPECT_EQ(page.call("login", password_args()), "false");
    // The shape of a space opened from the cache: the cloud part is there, but it is not online
    // and has no client to send with.
    ASSERT_TRUE(session().cloud);
    EXPECT_FALSE(session().cloud->online);
    EXPECT_FALSE(session().cloud->client);
    EXPECT_EQ(log_lines("[shell] login establish_cloud: timeout -> spazio cloud dalla cache L1 "
                        "(offline)")
                  .size(),
              1U)
        << log_text();
    EXPECT_TRUE(eventually([&] { return !log_lines("[timing] login.total").empty(); }));
    // An absence cannot be awaited, so once the login has ended a resume gets 200 ms in which to
    // show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sync_runs(), 0U) << "no sync resume after the limit passed";
}

TEST_F(LoginCloud, AFailingFlowIsLoggedAndTheSignInSucceeds) {
    connect();
    // The sign-in passes and the read of the account blob after it fails. This is an error and not
    // a timeout, so timed_out stays false and, unlike after the limit, the sync resume still runs.
    service.script({.method = "GET", .path = "/v1/blob", .key = "account", .status = 500});
    EXPECT_EQ(page.call("login", password_args()), "false");
    const auto errors = log_lines("[shell] login establish_cloud: errore (");
    ASSERT_EQ(errors.size(), 1U) << log_text();
    EXPECT_NE(errors.front().find("err.identita.lettura"), std::string::npos) << errors.front();
    EXPECT_TRUE(log_lines("[timing] login.establish").front().ends_with("timed_out=false)"));
    EXPECT_TRUE(eventually([&] { return sync_runs() == 1; }));
}

// After a recovery the local password is one the service does not know: the unlock keeps the
// account it is linked to (no new registration), goes on local-only and says why; linked again
// with the account's password from before, the two are one again and the next unlock is online.
TEST_F(LoginCloud, AfterARecoveryTheRefusedUnlockKeepsTheAccountAndARelinkMendsIt) {
    connect();
    const auto key = page.call("generate_recovery", {{"current", kPassword}});
    ASSERT_TRUE(key.ok) << key.text;
    // The key came back as JSON text, quotes included; parsing gives the bare string to pass on.
    ASSERT_EQ(page.call("recover", {{"recoveryKey", nlohmann::json::parse(key.text)},
                                    {"newPassword", "una-nuova-password"}}),
              "null");
    state->session.session.cloud.reset();
    // Requests from this index on are the login's own; those before it include the registration
    // made by connect().
    const std::size_t sent_before = service.requests().size();

    EXPECT_EQ(page.call("login", {{"password", "una-nuova-password"}}), "false");
    const auto requests = service.requests();
    for (std::size_t i = sent_before; i < requests.size(); ++i)
        EXPECT_FALSE(requests[i].target.starts_with("/v1/register/")) << requests[i].target;
    EXPECT_FALSE(session().cloud);
    const nlohmann::json status = nlohmann::json::parse(page.call("cloud_status").text);
    EXPECT_EQ(status["connected"], false);
    EXPECT_EQ(status["email"], kEmail);
    // The login itself answered as usual, so this field is where the user learns why the cloud is
    // missing.
    EXPECT_NE(status["errore"].get<std::string>().find("err.cloud.pw_errata"), std::string::npos)
        << status;

    // Takes two passwords that differ after the recovery: the one the service knows and the new
    // local one.
    const auto relink = [&](std::string_view cloud_password) {
        return page.call("cloud_relink",
                         {{"cloudPassword", cloud_password}, {"password", "una-nuova-password"}},
                         std::chrono::seconds(20));
    };
    const auto wrong = relink("non-quella");
    EXPECT_FALSE(wrong.ok);
    EXPECT_NE(wrong.text.find("err.cloud.pw_errata"), std::string::npos) << wrong.text;
    EXPECT_EQ(relink(kPassword), "false");
    ASSERT_TRUE(session().cloud && session().cloud->online);
    // operator[] gives null for a missing field as well, so this holds whether the field is null
    // or left out.
    EXPECT_EQ(nlohmann::json::parse(page.call("cloud_status").text)["errore"], nullptr);

    // A fresh login with the new password alone shows that the relink lasts beyond the session
    // that made it.
    state->session.session.cloud.reset();
    EXPECT_EQ(page.call("login", {{"password", "una-nuova-password"}}), "false");
    EXPECT_TRUE(session().cloud && session().cloud->online);
}

// Signing in to the account again keeps the local space unlocked and its drives mounted; only
// the cloud disks' drives go. A wrong password changes nothing.
TEST_F(LoginCloud, ASignInAgainToTheCloudLeavesTheLocalWorkAlone) {
    connect();
    const auto local_key = session().user_key;
    // Once the lambda returns, the map holds the only strong reference to this drive. The weak
    // pointer therefore expires when the handle is really released, and keeping a shared_ptr here
    // would hide that.
    const std::weak_ptr<mount::MountHandle> cloud_drive = state->mounts.with([](auto& mounts) {
        auto drive = std::make_shared<mount::MountHandle>();
        mounts[{"local", "Locale"}] = std::make_shared<mount::MountHandle>();
        mounts[{"cloud", "Nube"}] = drive;
        mounts[{"snap-view:cloud", "Nube"}] = std::make_shared<mount::MountHandle>();
        return std::weak_ptr(drive);
    });

    // The refused attempt must leave the existing cloud session online and its drive mounted, so
    // nothing may be torn down before the password is accepted.
    const auto wrong = page.call("cloud_reconnect", {{"password", "non-quella"}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_TRUE(session().cloud && session().cloud->online);
    EXPECT_FALSE(cloud_drive.expired());

    const std::size_t sent_before = service.requests().size();
    EXPECT_EQ(page.call("cloud_reconnect", password_args(), std::chrono::seconds(20)), "true");
    EXPECT_TRUE(session().cloud && session().cloud->online);
    EXPECT_EQ(session().user_key, local_key);
    EXPECT_TRUE(cloud_drive.expired());
    const auto left = state->mounts.with([](auto& mounts) {
        std::vector<app::DiskKey> keys;
        for (const auto& [key, handle] : mounts) keys.push_back(key);
        return keys;
    });
    // Both the cloud drive and the snapshot view of the cloud space are gone, though their keys
    // differ: "cloud" and "snap-view:cloud".
    EXPECT_EQ(left, (std::vector<app::DiskKey>{{"local", "Locale"}}));
    const auto requests = service.requests();
    for (std::size_t i = sent_before; i < requests.size(); ++i)
        EXPECT_FALSE(requests[i].target.starts_with("/v1/register/")) << requests[i].target;
    state->mounts.with([](auto& mounts) { mounts.clear(); });
}

TEST_F(LoginCloud, TheTimeAtTheAuthenticatorDoesNotCountAgainstTheLimit) {
    connect();
    add_passkey();
    // The password alone no longer completes the sign-in: the service answers with a ticket and
    // the second factor has to follow.
    service.sign_in().set_policy(std::string(kEmail), {.answer = FinishAnswer::Ticket});

    // The ceremony waits behind jobs that hold every thread of the blocking pool for twice the
    // limit, as a user slow to touch the authenticator does.
    struct Release {
        std::promise<void> promise;
        // Releasing from the destructor frees the waiting jobs at reset() below and also if the
        // test is left early. It runs once, since reset() empties the optional.
        ~Release() { promise.set_value(); }
    };
    std::optional<Release> release(std::in_place);
    const std::shared_future<void> released = release->promise.get_future().share();
    for (int job = 0; job < 32; ++job) {
        // Each job holds its own copy of the shared future and waits 30 s at most, so the pool
        // cannot stay blocked for good.
        boost::asio::post(page.app().blocking_pool(),
                          [released] { (void)released.wait_for(std::chrono::seconds(30)); });
    }
    auto answer =
        std::async(std::launch::async, [&] { return page.call("login", password_args()); });
    // The sign-in has reached the second factor before the sleep begins, so the time that passes
    // next is spent in the ceremony and not on the service.
    EXPECT_TRUE(eventually([&] { return requests_to("/v1/mfa/assert/start") == 1; }));
    std::this_thread::sleep_for(2 * kTestCloudLimit);
    release.reset();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get(), "false");
    ASSERT_TRUE(session().cloud);
    EXPECT_TRUE(session().cloud->online);
    EXPECT_TRUE(log_lines("[timing] login.establish").front().ends_with("timed_out=false)"));
    // Completing the second factor also left a trusted device record for this account.
    EXPECT_TRUE(app::load_trusted_device(kEmail, session().user_key->view()));
}

TEST_F(LoginCloud, ALimitPassingRightAfterAnAdoptionKeepsTheAdoptedRecord) {
    app::testing::Computer first(folder.path() / "primo", kPassword);
    // The account is registered from another computer first, so the login here finds an existing
    // one and adopts its record instead of registering.
    ASSERT_TRUE(seed_account(first, kEmail, kPassword));
    link_to(std::string(kEmail));
    // The verification status comes after the adopted record was stored.
    service.script(
        {.method = "GET", .path = "/v1/verify/status", .delay = std::chrono::seconds(3)});
    EXPECT_EQ(page.call("login", password_args()), "false");
    // The limit passed, but only after the adopted record was stored; the checks below show that
    // it was not rolled back.
    EXPECT_TRUE(log_lines("[timing] login.establish").front().ends_with("timed_out=true)"));

    service.clear_faults();
    // With the key gone, the next login has to get it from the stored record and the password. It
    // must equal the first computer's key, not the one this installation made at creation.
    state->session.session.user_key.reset();
    EXPECT_EQ(page.call("login", password_args()), "false");
    EXPECT_TRUE(std::ranges::equal(session().user_key->view(), first.session.user_key->view()));
    // Opens the record straight from the local store, so the match does not rest on what the
    // session holds.
    const auto reopened = run_task(state::unlock_account(session().local_store, kPassword));
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(std::ranges::equal(reopened->view(), first.session.user_key->view()));
}

TEST_F(LoginCloud, TwoSignInsAtOnceStartOneExpiryWatch) {
    // login() is called directly from two threads, so that both sign-ins are under way on the same
    // state together.
    auto one = std::async(std::launch::async, [&] {
        return on_runtime(login(page.app(), state, kPassword, state->account_settings));
    });
    auto two = std::async(std::launch::async, [&] {
        return on_runtime(login(page.app(), state, kPassword, state->account_settings));
    });
    ASSERT_EQ(one.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(two.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(one.get());
    EXPECT_TRUE(two.get());
    EXPECT_TRUE(app::watch_running.load());
    // Two closing lines show that both calls ran to their end and neither was dropped for the
    // other.
    EXPECT_EQ(timing_events("login.total").size(), 2U);
}

TEST_F(LoginCloud, TheDiskTrashIsPurgedExactlyAtThirtyDays) {
    constexpr std::uint64_t kNow = 1'800'000'000;
    // A fixed clock makes the ages below exact to the second.
    state->account_settings.unix_now = [] { return kNow; };
    const auto entry = [](std::uint8_t id, std::string name, std::uint64_t deleted_at) {
        state::DiskEntry made;
        made.id = DiskId{{id}};
        made.name = std::move(name);
        made.deleted_at = deleted_at;
        return made;
    };
    // The first disk was deleted at 1797408000, exactly 2592000 s before now, and goes. The second
    // was deleted one second later, is 2591999 s old and stays. The limit itself thus counts as
    // expired.
    const std::vector<state::DiskEntry> trash = {
        entry(1, "Scaduto", kNow - engine::kDiskTrashRetentionSecs),
        entry(2, "Ancora", kNow - engine::kDiskTrashRetentionSecs + 1),
    };
    ASSERT_TRUE(run_task(state::update_disk_catalog(
        session().local_space->records(), [&](std::vector<state::DiskEntry>& entries) {
            // Replaces the whole catalog, so the single disk found after the login can only be one
            // of these two.
            entries = trash;
            return std::expected<void, state::CoreError>{};
        })));
    ASSERT_EQ(page.call("login", password_args()), "false");
    const auto catalog = run_task(state::load_disk_catalog(session().local_space->records()));
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->size(), 1U);
    EXPECT_EQ(catalog->front().name, "Ancora");
    // Pins the constant to 30 days: 30 * 24 * 3600 = 2592000. The entries above are built from it
    // and would follow any change unnoticed.
    EXPECT_EQ(engine::kDiskTrashRetentionSecs, 2592000U);
}

TEST_F(LoginCloud, AnAdoptionWithASecondFactorLetsTheNextSignInSkipThePrompt) {
    app::testing::Computer first(folder.path() / "primo", kPassword);
    ASSERT_TRUE(seed_account(first, kEmail, kPassword));
    add_passkey();
    service.sign_in().set_policy(std::string(kEmail), {.answer = FinishAnswer::Ticket});
    use_service_override();
    // Adopting an existing account answers "true", where connect() gets "false" for one registered
    // here.
    EXPECT_EQ(page.call("cloud_connect", {{"email", kEmail}, {"password", kPassword}}), "true");
    EXPECT_EQ(requests_to("/v1/mfa/assert/start"), 1U);
    // The record is looked up by address and user key. It has to exist before the login below,
    // which relies on it to pass without a prompt.
    ASSERT_TRUE(app::load_trusted_device(kEmail, session().user_key->view()));

    EXPECT_EQ(page.call("login", password_args()), "false");
    EXPECT_EQ(requests_to("/v1/mfa/assert/start"), 1U) << "no second prompt";
    const auto requests = service.requests();
    // Counts the sign-ins that sent a device secret. There were two, and only the second could
    // have one, because the first had to earn it with the passkey.
    const auto finishes = std::ranges::count_if(requests, [](const auto& request) {
        return request.target == "/v1/login/finish" &&
               request.body.find(R"("segreto_dispositivo":"segreto-)") != std::string::npos;
    });
    EXPECT_EQ(finishes, 1);
    ASSERT_TRUE(session().cloud);
    EXPECT_TRUE(session().cloud->online);
}

}  // namespace
}  // namespace velmora::commands::login_cloud_test
