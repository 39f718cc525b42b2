/*
 * Checks that giving a Dropbox disk a new refresh token also renews whatever session is open on
 * it. The fixture replaces the space's back-end factory with one that notes the token of each
 * Dropbox configuration and hands back the local default back end, so no network is needed. Each
 * test creates a disk with the old token, brings it into one state (mounted, mounted from the
 * previous format, open without a drive, or closed), and relinks it. The mount table, the drive,
 * the folders shown by the explorer and the last noted token then tell what happened.
 */
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <iterator>
#include <mutex>
#include <velmora/commands/disks/reconnect_disk.hpp>
#include <velmora/engine/disk_creation.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "../drive_space.hpp"
#include "../first_layout_state.hpp"

namespace velmora::commands::reconnect_disk_mount_test {
namespace {

using storage::testing::run_task;
using RelinkAnswer = std::expected<void, std::string>;

// Differs from the token that create_dropbox_disk stores, so the last token seen shows which of
// the two an opening used.
constexpr std::string_view kNewToken = "rt-dopo-il-consenso";

// The cloud space of an online session on a local back end of its own, whose Dropbox accounts
// are that back end; the tokens it was asked to open them with are kept.
class ReconnectDiskMountTest : public testing::DriveSpaceTest {
  protected:
    ReconnectDiskMountTest() {
        engine::set_space_backend_factory(
            *oauth_space,
            [this](const storage::BackendConfig& config,
                   unsigned) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
                // Null for any other kind of storage, which is refused with an error.
                const auto* dropbox = std::get_if<storage::config::Dropbox>(&config);
                if (!dropbox) return std::unexpected(storage::StorageError::backend("non Dropbox"));
                const std::lock_guard lock(tokens_mutex);
                tokens_seen.push_back(dropbox->refresh_token);
                // The same back end whatever the token, so files written before a relink can be
                // read after it.
                return oauth_space->default_backend();
            });
        state->session.session.cloud = app::CloudSession{.email = "utente@example.com",
                                                         .link_text = "collegato",
                                                         .space = oauth_space,
                                                         .client = nullptr,
                                                         .online = true};
    }

    void create_dropbox_disk(const std::string& name) {
        const auto created = run_task(engine::create_disk_entry(
            *oauth_space, name, {storage::config::Dropbox{"rt-revocato", "acc-db"}}, 1, 0,
            state::DiskMode::Cached));
        ASSERT_TRUE(created) << created.error().message();
    }

    RelinkAnswer relink(const std::string& name) {
        // The new credentials must be in the session before the command runs, since it takes them
        // from there and not from its arguments.
        state->session.session.dropbox_credentials.emplace(kNewToken);
        return run_task(reconnect_byo_disk(*state, pool.get_executor(), name, "cloud"));
    }

    // Gives a copy made under the lock, or empty text if no back end was opened yet.
    std::string last_token_seen() {
        const std::lock_guard lock(tokens_mutex);
        return tokens_seen.empty() ? "" : tokens_seen.back();
    }

    boost::asio::thread_pool pool{2};
    // Built by its initializer before the constructor body runs, which needs it to install the
    // factory.
    std::shared_ptr<engine::Space> oauth_space = make_space("oauth");
    std::mutex tokens_mutex;
    std::vector<std::string> tokens_seen;  // guarded by tokens_mutex
};

TEST_F(ReconnectDiskMountTest, AMountedDiskIsClosedAndMountedAgainOnItsLetterWithTheNewToken) {
    create_dropbox_disk("Scatola");
    // The mount answers false here and true for the disk in the previous format further down.
    ASSERT_EQ(mount("Scatola", "X:", "cloud"), false);
    // Released once its unmount (drive removed, worker joined, uploads drained, state saved) ran.
    const std::weak_ptr<mount::MountHandle> before = mounted("Scatola", "cloud");
    EXPECT_EQ(last_token_seen(), "rt-revocato");
    { std::ofstream(root() / "X" / "nota.txt") << "scritto prima"; }

    EXPECT_EQ(relink("Scatola"), RelinkAnswer{});
    const auto after = mounted("Scatola", "cloud");
    ASSERT_TRUE(after);
    EXPECT_TRUE(before.expired());
    EXPECT_EQ(after->mount_point, "X:");
    EXPECT_TRUE(drive_live('X'));
    // Reading the earlier text back shows that it survived the unmount and is served by the new
    // mount.
    std::ifstream note(root() / "X" / "nota.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "scritto prima");
    EXPECT_EQ(last_token_seen(), kNewToken);
    // X appears twice, once for the first mount and once for the one made by the relink.
    EXPECT_EQ(explorer.folders(), drives({'X', 'X'}));
    // The session's credentials are used up by a successful relink.
    EXPECT_FALSE(state->session.session.dropbox_credentials);
}

TEST_F(ReconnectDiskMountTest, ADiskInThePreviousFormatIsMountedAgainAndTheAnswerIsStillNull) {
    create_dropbox_disk("Vecchio");
    auto disk = run_task(engine::open_existing_disk(*oauth_space, "Vecchio"));
    ASSERT_TRUE(disk) << disk.error().message();
    // Rewrites the stored state in the previous format, so the following mount meets it and
    // answers true.
    testing::store_first_layout(store_of("oauth"), *disk);
    ASSERT_EQ(mount("Vecchio", "Y:", "cloud"), true);

    // The relink mounts such a disk as well, but its answer carries no value, so the mount's true
    // is not passed on.
    EXPECT_EQ(relink("Vecchio"), RelinkAnswer{});
    ASSERT_TRUE(mounted("Vecchio", "cloud"));
    EXPECT_EQ(mounted("Vecchio", "cloud")->mount_point, "Y:");
    EXPECT_TRUE(drive_live('Y'));
}

TEST_F(ReconnectDiskMountTest, AHandleWithoutADriveIsClosedAndGetsNone) {
    create_dropbox_disk("Sfondo");
    auto disk = run_task(engine::open_existing_disk(*oauth_space, "Sfondo"));
    ASSERT_TRUE(disk) << disk.error().message();
    state->mounts.with([&](auto& mounts) {
        // A background session has a handle in the table but no drive letter to come back to.
        mounts[app::disk_key("cloud", "Sfondo")] =
            mount::start_background_session(std::move(*disk), mount::SnapshotPolicy{});
    });

    EXPECT_EQ(relink("Sfondo"), RelinkAnswer{});
    // The handle is closed and not replaced, and no folder is shown.
    EXPECT_FALSE(mounted("Sfondo", "cloud"));
    EXPECT_TRUE(explorer.folders().empty());
}

TEST_F(ReconnectDiskMountTest, ADiskThatIsNotMountedIsOnlyRelinked) {
    create_dropbox_disk("Chiuso");
    EXPECT_EQ(relink("Chiuso"), RelinkAnswer{});
    EXPECT_FALSE(mounted("Chiuso", "cloud"));
    EXPECT_TRUE(explorer.folders().empty());
    // Opened again by the test, so the factory receives the token now stored in the catalog; it
    // must be the new one.
    auto reopened = run_task(engine::open_existing_disk(*oauth_space, "Chiuso"));
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_EQ(last_token_seen(), kNewToken);
}

}  // namespace
}  // namespace velmora::commands::reconnect_disk_mount_test
