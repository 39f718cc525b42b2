/*
 * Checks that signing out clears the secrets from the session and releases the mounted disks
 * before it answers. The fixture fills an `AppState` with a key, cloud credentials, a cloud
 * session and a linked storage, and runs the `sign_out` coroutine to its end. Weak pointers show
 * whether the key and the mount handles were really destroyed, not just removed from their
 * containers.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>
#include <velmora/app/sign_out.hpp>

namespace velmora::app::sign_out_test {
namespace {

class SignOutTest : public ::testing::Test {
  protected:
    SignOutTest() {
        Session& session = state->session.session;
        session.space_dir = "spazio";
        session.user_key = std::make_shared<const crypto::LockedKey>(crypto::SymKey{7});
        session.dropbox_credentials.emplace("dropbox-token");
        session.gdrive_credentials.emplace("gdrive-token");
        session.onedrive_credentials.emplace("onedrive-token");
        session.cloud.emplace().email = "a@b.it";
        state->attached_storages->with(
            [](auto& storages) { storages["s3:conto"] = storage::config::Local{}; });
    }

    std::expected<void, std::string> run_sign_out() {
        // The coroutine runs on `runtime` and receives a separate pool's executor for blocking
        // work. `get` holds the test thread until the sign-out has finished, so the checks that
        // follow see its final state.
        return boost::asio::co_spawn(runtime, sign_out(state, blocking.get_executor()),
                                     boost::asio::use_future)
            .get();
    }

    boost::asio::thread_pool runtime{1};
    boost::asio::thread_pool blocking{1};
    std::shared_ptr<AppState> state = new_app_state("config.json", Session{});
};

TEST_F(SignOutTest, KeysTokensAndLinkedStoragesGoAndTheMountsAreReleased) {
    auto mount = std::make_shared<mount::MountHandle>();
    const std::weak_ptr<mount::MountHandle> released = mount;
    // A weak pointer observes the key without keeping it alive; a shared one held here would make
    // the expiry check fail.
    const std::weak_ptr<const crypto::LockedKey> key = state->session.session.user_key;
    // Moving the handle leaves the map as its owner, with no reference remaining in the test.
    state->mounts.with([&](auto& mounts) { mounts[{"locale", "Disco"}] = std::move(mount); });

    ASSERT_TRUE(run_sign_out());

    const Session& session = state->session.session;
    EXPECT_TRUE(key.expired());
    EXPECT_TRUE(released.expired());
    EXPECT_FALSE(session.cloud);
    EXPECT_FALSE(session.dropbox_credentials);
    EXPECT_FALSE(session.gdrive_credentials);
    EXPECT_FALSE(session.onedrive_credentials);
    // The data folder is a setting, not a secret, and survives the sign-out.
    EXPECT_EQ(session.space_dir, "spazio");
    EXPECT_TRUE(state->attached_storages->with([](auto& storages) { return storages.empty(); }));
    EXPECT_TRUE(state->mounts.with([](auto& mounts) { return mounts.empty(); }));
}

// A command still holding a disk's handle keeps its drive mounted: the sign-out answers once
// it let go.
TEST_F(SignOutTest, TheAnswerWaitsForTheOtherHoldersOfAMount) {
    auto mount = std::make_shared<mount::MountHandle>();
    const std::weak_ptr<mount::MountHandle> released = mount;
    // The thread takes its own copy of the handle before the original is moved into the map below,
    // so for about 300 ms there is a holder that clearing the map cannot release.
    std::thread holder([held = mount]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.reset();
    });
    state->mounts.with([&](auto& mounts) { mounts[{"locale", "Disco"}] = std::move(mount); });

    ASSERT_TRUE(run_sign_out());
    // This holds only if the sign-out waited for the thread's `reset`; an answer given right after
    // clearing the map would find the handle still alive.
    EXPECT_TRUE(released.expired());
    holder.join();
}

}  // namespace
}  // namespace velmora::app::sign_out_test
