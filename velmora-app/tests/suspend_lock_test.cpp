/*
 * Checks that a suspend notice wipes the signed-in state before the machine sleeps. The fixture
 * fills an AppState with keys, a space and a running disk session, and keeps weak pointers to
 * them, so a test can tell whether the objects are really gone and not just unlinked from the
 * session. lock_for_suspend is called directly in the fixture's tests, while the last test sends
 * the notices through the registered source of a running shell. The setting is read from the
 * configuration file, so it has to be saved before the call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <velmora/app/config_file.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/suspend_lock.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/shell/power_notice.hpp>
#include <velmora/shell/testing/power_notice_trigger.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "running_shell.hpp"

namespace velmora::app::suspend_lock_test {
namespace {

// Compared with the whole log, so the lock may write this line once and nothing beside it.
constexpr const char* kSuspendLine =
    "[timing] sospensione: chiavi azzerate prima dell'immagine di ibernazione\n";

// A file that doesn't exist reads as empty text, so the callers needn't care whether a log was
// ever written.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void set_lock_on_suspend(const std::filesystem::path& config_path, bool lock) {
    Config config;
    config.lock_on_suspend = lock;
    // A fatal assertion returns from this helper alone; the test that called it goes on.
    ASSERT_TRUE(save_config(config_path, config));
}

// A signed-in session over a local space in a temporary folder, with a provider token, a linked
// storage and the disk "Disco" held by a background session.
class SuspendLockTest : public ::testing::Test {
  protected:
    // Failures throw, because gtest's fatal assertions can't be used in a constructor. The shared
    // pointers made here are locals, so once it returns they no longer hold the key, the space or
    // the disk.
    SuspendLockTest() {
        env_.set("VELMORA_DIAG_FILE", log_.string());
        auto stores = storage::open_local_backend(folder_.path() / "space");
        if (!stores) throw std::runtime_error(stores.error());
        auto space =
            open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                       stores->store, stores->backend);
        engine::set_space_pending_dir(*space, folder_.path() / "pending");
        engine::set_space_chunk_cache(*space, folder_.path() / "chunks", 1 << 20);

        Session& session = state_->session.session;
        session.space_dir = folder_.path() / "space";
        session.local_space = space;
        session.user_key = std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
        session.cloud.emplace().email = "a@b.it";
        session.dropbox_credentials.emplace("dropbox-token");
        state_->attached_storages->with(
            [](auto& storages) { storages["s3:conto"] = storage::config::Local{}; });

        auto disk = storage::testing::run_task(engine::open_disk(*space, "Disco"));
        if (!disk) throw std::runtime_error(disk.error().message());
        // The weak pointers to the disk's key and cache must be taken here, since the disk is
        // moved into the background session just below.
        disk_key_ = disk->root_key;
        disk_cache_ = disk->plain_cache;
        std::shared_ptr<mount::MountHandle> handle =
            mount::start_background_session(std::move(*disk), mount::SnapshotPolicy{});
        // Read before the handle itself is moved into the mounts table.
        disk_state_ = handle->fs;
        state_->mounts.with([&](auto& mounts) { mounts[{"locale", "Disco"}] = std::move(handle); });

        user_key_ = session.user_key;
        space_ = space;
    }

    // A weak pointer expires when the last shared owner lets go. One forgotten copy, in a task or
    // a captured variable for instance, is enough to make this false.
    bool secrets_gone() const {
        return user_key_.expired() && space_.expired() && disk_state_.expired() &&
               disk_key_.expired() && disk_cache_.expired();
    }

    // The order of the members matters: the paths are built from the folder, and the state from
    // the configuration path. Destruction runs backwards, so the state and its disk session end
    // before the folder.
    storage::testing::TempFolder folder_;
    storage::testing::ScopedEnv env_;
    std::filesystem::path log_ = folder_.path() / "diag.log";
    std::filesystem::path config_ = folder_.path() / "config.json";
    std::shared_ptr<AppState> state_ = new_app_state(config_, Session{});
    std::weak_ptr<const crypto::LockedKey> user_key_;
    std::weak_ptr<const engine::Space> space_;
    std::weak_ptr<mount::SharedFs> disk_state_;
    std::weak_ptr<const crypto::LockedKey> disk_key_;
    std::weak_ptr<state::PlainChunkCache> disk_cache_;
};

// Everything is gone before the line and the event, and the lock is over when the call returns.
TEST_F(SuspendLockTest, TheKeysAndTheDisksAreReleasedBeforeTheLineAndTheEvent) {
    set_lock_on_suspend(config_, true);
    std::vector<std::string> events;
    bool gone_at_event = false;
    std::string log_at_event;
    // The callback records what is true at the moment of the event. Checking after the call alone
    // would not show that the release and the log line came first.
    lock_for_suspend(*state_, [&](std::string_view event, const nlohmann::json& payload) {
        events.emplace_back(event);
        EXPECT_TRUE(payload.is_null());
        gone_at_event = secrets_gone();
        log_at_event = read_text(log_);
    });

    EXPECT_EQ(events, std::vector<std::string>{"sessione-bloccata"});
    EXPECT_TRUE(gone_at_event);
    EXPECT_EQ(log_at_event, kSuspendLine);
    EXPECT_TRUE(secrets_gone());
    const Session& session = state_->session.session;
    EXPECT_FALSE(session.cloud);
    EXPECT_FALSE(session.dropbox_credentials);
    EXPECT_TRUE(state_->attached_storages->with([](auto& storages) { return storages.empty(); }));
    EXPECT_TRUE(state_->mounts.with([](auto& mounts) { return mounts.empty(); }));
    EXPECT_EQ(session.space_dir, folder_.path() / "space") << "kept for the next sign-in";
}

TEST_F(SuspendLockTest, WithTheSettingOffOrNobodySignedInNothingHappens) {
    struct Case {
        const char* name;
        std::optional<bool> lock_on_suspend;  // none: no configuration file
        bool signed_in;
    };
    const Case cases[] = {{"setting off", false, true},
                          {"no configuration", std::nullopt, true},
                          {"nobody signed in", true, false}};
    for (const Case& c : cases) {
        // Without this, the "no configuration" case would find the file written by the case before
        // it.
        std::filesystem::remove(config_);
        if (c.lock_on_suspend) set_lock_on_suspend(config_, *c.lock_on_suspend);
        // These strong copies keep the space and the key alive while the signed-out case empties
        // the session, so they can be put back for a later case. They also keep the weak pointers
        // from expiring, which is why the checks look at the session's own fields and at the disk
        // state.
        std::shared_ptr<const engine::Space> kept_space = space_.lock();
        std::shared_ptr<const crypto::LockedKey> kept_key = user_key_.lock();
        // The other secrets and the mounted disk stay in place, so the checks below would notice a
        // lock that ran although nobody is signed in.
        if (!c.signed_in) {
            state_->session.session.local_space.reset();
            state_->session.session.user_key.reset();
        }
        bool sent = false;
        lock_for_suspend(*state_, [&](std::string_view, const nlohmann::json&) { sent = true; });

        EXPECT_FALSE(sent) << c.name;
        EXPECT_FALSE(disk_state_.expired()) << c.name;
        EXPECT_TRUE(state_->session.session.cloud) << c.name;
        EXPECT_TRUE(state_->session.session.dropbox_credentials) << c.name;
        EXPECT_EQ(state_->attached_storages->with([](auto& storages) { return storages.size(); }),
                  1u)
            << c.name;
        // The key is still there in the signed-in cases, and stays absent where the test removed
        // it.
        EXPECT_EQ(state_->session.session.user_key != nullptr, c.signed_in) << c.name;
        EXPECT_EQ(read_text(log_).find("sospensione"), std::string::npos) << c.name;
        state_->session.session.local_space = kept_space;
        state_->session.session.user_key = kept_key;
    }
}

// Run in a process of its own: the handle cell keeps the first framework run it is given.
int suspend_notices_on_a_fresh_run() {
    // Declared before the shell, and so destroyed after it.
    const shell::testing::PowerNoticeTrigger trigger;
    // The source is put into the state by the setup callback, so that the shell's own setup
    // registers with the trigger instead of the system.
    testing::RunningShell shell(
        [&](AppState& state) { state.register_suspend_resume_notification = trigger.source(); });
    set_lock_on_suspend(shell.state().config_path, true);
    std::weak_ptr<const crypto::LockedKey> key;
    shell.state().session.session.user_key =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    // The session holds the one strong reference, so the weak pointer expires as soon as the
    // session drops the key.
    key = shell.state().session.session.user_key;

    // A resume notice comes first, to show that it leaves the key alone. Both results are read
    // right after fire returns, so the lock must be finished by then and not left to a later task.
    trigger.fire(shell::kPowerResumeAutomatic);
    const bool kept_at_resume = !key.expired();
    trigger.fire(shell::kPowerSuspend);
    const bool gone_at_suspend = key.expired();
    return kept_at_resume && gone_at_suspend ? 0 : 1;
}

TEST(SuspendNotificationTest, TheSetupRegistersAndOnlyASuspendNoticeLocks) {
    // The style is a flag of the whole test process, so it is put back for the tests that run
    // afterwards.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, not a fork of this one
    // The function's result becomes the exit code: 0 if the key survived the resume and went at
    // the suspend. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(std::exit(suspend_notices_on_a_fresh_run()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace velmora::app::suspend_lock_test
