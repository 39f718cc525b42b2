/*
 * Runs sync_now against a scripted cloud service, with disks held in the mounted-disks table but
 * without a drive. The command needs a signed-in account, a connection, a cloud disk in the table
 * and no recent write, and each missing condition has its own answer. A publication leaves a
 * snapshot labelled "sync" and sends blobs to the service. Faults scripted on the service show how
 * a failed upload is turned into the text the user gets. The tests share the application state,
 * whose session and table they change between calls.
 */
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/sync_now.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "cloud_space.hpp"
#include "state_writes.hpp"

namespace velmora::commands::sync_now_test {
namespace {

using storage::testing::run_task;

const std::string kConnectFirst =
    app::i18n_error("err.cloud.connettiti", {}, "Connettiti a un account Velmora.");
const std::string kOffline = app::i18n_error(
    "err.offline.sincronizza", {}, "Offline: riconnettiti per sincronizzare le modifiche.");
// Unlike the two answers above, this one is a bare text without an error key.
const std::string kMountFirst = "Monta il disco cloud per sincronizzare.";

class SyncNowTest : public ::testing::Test {
  protected:
    SyncNowTest() { cloud.sign_in(*state); }
    // The table is emptied under its own lock but the handles are dropped after it is released, so
    // their teardown does not run while the table is held. It happens here, in the destructor's
    // body, while the cloud and the pool still exist.
    ~SyncNowTest() override {
        auto handles = state->mounts.with([](auto& mounts) { return std::exchange(mounts, {}); });
        handles.clear();
    }

    // The cloud disk in the table under (space text, name) without a drive, as a background
    // session holds it once its drive is detached.
    mount::MountHandle& held_without_drive(const std::string& name,
                                           const std::string& space_text = "cloud") {
        // The disk is opened from the cloud space whatever space_text says; that text only decides
        // the key it gets in the table.
        auto disk = run_task(engine::open_disk(*cloud.space, name));
        EXPECT_TRUE(disk) << disk.error().message();
        std::shared_ptr<mount::MountHandle> handle =
            mount::start_background_session(std::move(*disk), mount::SnapshotPolicy{});
        // The reference is taken before the handle is moved into the table, since the pointer is
        // empty afterwards. It is valid as long as something, here the table, keeps the handle
        // alive.
        mount::MountHandle& held = *handle;
        state->mounts.with(
            [&](auto& mounts) { mounts[app::disk_key(space_text, name)] = std::move(handle); });
        return held;
    }

    std::expected<void, std::string> sync(const std::string& name) {
        return run_task(sync_now(*state, pool.get_executor(), name));
    }

    boost::asio::thread_pool pool{2};
    storage::testing::TempFolder folder;
    testing::CloudSpace cloud;
    // Declared last, the state is destroyed first, before the cloud and the folder with its
    // configuration file.
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
};

TEST_F(SyncNowTest, OnlyAnOnlineCloudDiskInTheTableIsPublished) {
    const mount::MountHandle& nuvola = held_without_drive("Nuvola");
    const mount::MountHandle& locale = held_without_drive("Locale", "local");
    struct Case {
        std::optional<bool> online;  // none: signed in locally only
        std::string name;
        std::string answer;
    };
    // The first two cases name a disk that is in the table, so only the account can refuse them.
    // "Locale" is in the table too, but under the local space, and "Assente" is not there at all;
    // both get the same answer.
    const Case cases[] = {
        {std::nullopt, "Nuvola", kConnectFirst},
        {false, "Nuvola", kOffline},
        {true, "Locale", kMountFirst},
        {true, "Assente", kMountFirst},
    };
    for (const Case& refused : cases) {
        // The session is dropped before each case, so the one without an account does not inherit
        // the constructor's sign-in.
        state->session.session.cloud.reset();
        if (refused.online) cloud.sign_in(*state, *refused.online);
        EXPECT_EQ(sync(refused.name), std::unexpected(refused.answer)) << refused.name;
    }
    // A refused call must not leave a snapshot behind on either of the held disks.
    for (const mount::MountHandle* held : {&nuvola, &locale}) {
        EXPECT_TRUE(mount::snapshot_records_locked(mount::mount_handle_clone(*held)).empty());
    }
}

TEST_F(SyncNowTest, ADiskWithNothingPendingIsPublishedWithASyncSnapshot) {
    const mount::MountHandle& held = held_without_drive("Nuvola");
    EXPECT_EQ(sync("Nuvola"), (std::expected<void, std::string>{}));
    const auto snapshots = mount::snapshot_records_locked(mount::mount_handle_clone(held));
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.front().label, "sync");
    // The snapshot alone would not show that anything left the machine; the service must also have
    // received an upload.
    EXPECT_GT(cloud.requests("PUT", "/v1/blob"), 0u);
}

TEST_F(SyncNowTest, AFileJustWrittenIsACopyStillInProgress) {
    const mount::MountHandle& held = held_without_drive("Nuvola");
    // The file is written straight into the disk's file system and sync follows with no pause, so
    // the write is still recent.
    mount::testing::write_file(*held.fs, "/nuovo.txt", "appena scritto");
    EXPECT_EQ(sync("Nuvola"),
              std::unexpected(app::i18n_error(
                  "err.copia_in_corso.punto", {},
                  "Una copia è ancora in corso su questo disco: il punto si può creare appena "
                  "finisce.")));
}

TEST_F(SyncNowTest, AFailedPublicationAnswersTheSessionRule) {
    (void)held_without_drive("Nuvola");
    cloud.service.script({.method = "PUT", .path = "/v1/blob", .status = 500});
    const auto failed = sync("Nuvola");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("\x01SYS\x01")) << failed.error();
    // The prefix is five characters long, the letters SYS between two control characters, so a
    // longer text means that a message follows it.
    EXPECT_GT(failed.error().size(), 5u);

    // The 500 is removed first, so that the next upload meets the 401.
    cloud.service.clear_faults();
    cloud.service.script({.method = "PUT", .path = "/v1/blob", .status = 401});
    EXPECT_EQ(sync("Nuvola"),
              std::unexpected(app::i18n_error("err.sessione.scaduta", {},
                                              "La sessione è scaduta. Rifai l'accesso.")));
    EXPECT_TRUE(storage::session_expired());
}

}  // namespace
}  // namespace velmora::commands::sync_now_test
