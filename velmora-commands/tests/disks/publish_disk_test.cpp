// Publishing a closed cloud disk on request, over the fake account service.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/publish_disk.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"
#include "cloud_space.hpp"

namespace velmora::commands::publish_disk_test {
namespace {

using namespace std::chrono_literals;
using storage::testing::run_task;
using testing::ErrorForm;
using testing::parse_error_string;
using PublishAnswer = std::expected<void, std::string>;

// The expected answers are built once with the same function the program uses for its keyed
// errors. A separate test takes them apart to check key and text.
const std::string kUnmountFirst =
    app::i18n_error("err.smonta_prima.pubblica", {}, "Smonta il disco prima di pubblicare.");
const std::string kConnectFirst =
    app::i18n_error("err.cloud.connettiti", {}, "Connettiti a un account Velmora.");
const std::string kOffline = app::i18n_error("err.offline.pubblica", {},
                                             "Offline: riconnettiti per pubblicare le modifiche.");
const std::string kSessionExpired =
    app::i18n_error("err.sessione.scaduta", {}, "La sessione è scaduta. Rifai l'accesso.");

// Offline means that an account is there but not connected, which publishing answers differently
// from having no account at all.
enum class Account { None, Offline, Online };

class PublishDiskTest : public ::testing::Test {
  protected:
    PublishDiskTest() { cloud.sign_in(*state); }
    ~PublishDiskTest() override {
        // The table is emptied inside the access and the handles are destroyed after it, so ending
        // a session does not run while the table is in use.
        auto handles = state->mounts.with([](auto& mounts) { return std::exchange(mounts, {}); });
        handles.clear();
    }

    void sign_in_as(Account account) {
        // The previous account is removed first, so None is simply the state in which nothing is
        // put back.
        state->session.session.cloud.reset();
        if (account != Account::None) cloud.sign_in(*state, account == Account::Online);
    }

    // A closed disk of the cloud space, made and stored.
    state::OpenDisk made_disk(const std::string& name) {
        auto disk = run_task(engine::open_disk(*cloud.space, name));
        EXPECT_TRUE(disk) << disk.error().message();
        return std::move(*disk);
    }

    // The disk as the cloud space stores it now.
    state::OpenDisk stored_disk(const std::string& name) {
        // The disk is read again from the store, so a check on it does not depend on an object the
        // test changed in memory.
        auto disk = run_task(engine::open_existing_disk(*cloud.space, name));
        EXPECT_TRUE(disk) << disk.error().message();
        return std::move(*disk);
    }

    // A cloud disk in the table under (space text, name) without a drive, as a background
    // session holds it.
    void held_without_drive(const std::string& name, const std::string& space_text) {
        // The disk is always made in the cloud space, even when the key says "local"; publishing
        // looks at the key, and that is what these tests vary.
        std::shared_ptr<mount::MountHandle> handle =
            mount::start_background_session(made_disk(name), mount::SnapshotPolicy{});
        state->mounts.with(
            [&](auto& mounts) { mounts[app::disk_key(space_text, name)] = std::move(handle); });
    }

    // The command is run directly and not through the page, which gives the tests the typed result
    // to compare.
    PublishAnswer publish(const std::string& name) { return run_task(publish_disk(*state, name)); }

    storage::testing::TempFolder folder;
    testing::CloudSpace cloud;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
};

// The mounted disk is reported first, then the missing account, then the lost connection, and a
// case with several reasons must get the earliest one.
TEST_F(PublishDiskTest, TheRefusalsComeInOrderBeforeAnythingIsOpened) {
    struct Case {
        const char* what;
        Account account;
        const char* mounted_in;  // the space text of a drive-less handle of "Nuvola", or none
        std::string answer;
    };
    // The first three differ only in the account and share one answer. In the fourth the held disk
    // is under "local", so it does not count and the account decides.
    const Case cases[] = {
        {"mounted, no account", Account::None, "cloud", kUnmountFirst},
        {"mounted, offline", Account::Offline, "cloud", kUnmountFirst},
        {"mounted, online", Account::Online, "cloud", kUnmountFirst},
        {"local namesake mounted, no account", Account::None, "local", kConnectFirst},
        {"no account", Account::None, nullptr, kConnectFirst},
        {"offline", Account::Offline, nullptr, kOffline},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.what);
        // Handles from the previous case would otherwise still be held and change the answer.
        state->mounts.with([](auto& mounts) { return std::exchange(mounts, {}); }).clear();
        // The disk is made and held before the account is changed, and the requests this takes
        // stay out of the count below.
        if (refused.mounted_in) held_without_drive("Nuvola", refused.mounted_in);
        sign_in_as(refused.account);
        const std::size_t requests_before = cloud.service.requests().size();
        EXPECT_EQ(publish("Nuvola"), std::unexpected(refused.answer));
        // A held disk has a background session running, and any requests of its own would be
        // counted too, so the count is compared only where no disk is held.
        if (!refused.mounted_in) {
            EXPECT_EQ(cloud.service.requests().size(), requests_before) << "nothing opened";
        }
    }
    // The held cases created the disk, so it can be read back, and no refused call may have left a
    // snapshot on it.
    EXPECT_TRUE(stored_disk("Nuvola").snapshots.empty());
}

TEST_F(PublishDiskTest, TheRefusalsReadAsThePageShowsThem) {
    struct Case {
        std::string answer;
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {kUnmountFirst, "err.smonta_prima.pubblica", "Smonta il disco prima di pubblicare."},
        {kConnectFirst, "err.cloud.connettiti", "Connettiti a un account Velmora."},
        {kOffline, "err.offline.pubblica", "Offline: riconnettiti per pubblicare le modifiche."},
    };
    for (const Case& text : cases) {
        // The string is taken apart as the page would do it, so a change in its form is noticed
        // and not only a change in its words.
        const auto parsed = parse_error_string(text.answer);
        EXPECT_EQ(parsed.form, ErrorForm::User) << text.key;
        EXPECT_EQ(parsed.key, text.key);
        EXPECT_TRUE(parsed.parameters.empty()) << text.key;
        EXPECT_EQ(parsed.text, text.text);
    }
}

TEST_F(PublishDiskTest, ALocalDiskOfTheSameNameMountedDoesNotBlock) {
    (void)made_disk("Nuvola");
    // The same name is held under "local", and the publication still has to go through, as the
    // snapshot below proves.
    held_without_drive("Nuvola", "local");
    EXPECT_EQ(publish("Nuvola"), PublishAnswer{});
    EXPECT_EQ(stored_disk("Nuvola").snapshots.size(), 1u);
}

// The change reaches the store first as a journal delta. Publishing must carry it into the full
// state and remove the delta, so the folder has to survive the delta's deletion.
TEST_F(PublishDiskTest, ADiskWithNothingPendingGetsASyncPointAndItsJournalIsEmptied) {
    state::OpenDisk disk = made_disk("Nuvola");
    ASSERT_TRUE(disk.fat.fat_create_at_path("cartella"));
    // Saving writes the change as the journal's entry 0, whose key is worked out on the next line.
    ASSERT_TRUE(run_task(engine::commit_disk_state(disk, engine::CommitMode::Save)));
    const std::string delta = state::journal_object_key(disk.disk_id, 0);
    ASSERT_TRUE(cloud.service.blob(delta)) << "the change is a journal delta";

    testing::CommandPage page(state);
    EXPECT_EQ(page.call("publish_disk", {{"name", "Nuvola"}}), "null");

    // A delta left behind would mean that the journal had not been emptied.
    EXPECT_FALSE(cloud.service.blob(delta));
    const state::OpenDisk stored = stored_disk("Nuvola");
    EXPECT_TRUE(stored.fat.fat_entry_kind("cartella"));
    ASSERT_EQ(stored.snapshots.size(), 1u);
    EXPECT_EQ(stored.snapshots.front().label, "sync");
    // A snapshot asked for by the user is not marked as automatic.
    EXPECT_FALSE(stored.snapshots.front().automatic);
    ASSERT_FALSE(stored.size_history.empty());
    EXPECT_EQ(stored.size_history.back().kind, "sync");
    EXPECT_EQ(stored.size_history.back().title, "");
    // The history entry and the snapshot carry the same sequence number, which ties the recorded
    // size to its sync point.
    EXPECT_EQ(stored.size_history.back().seq, stored.snapshots.front().seq);
}

// Nothing changes between the two calls, and the second still adds a snapshot, so an unchanged
// disk is no reason to skip one.
TEST_F(PublishDiskTest, EachCallAddsItsOwnSnapshot) {
    (void)made_disk("Nuvola");
    EXPECT_EQ(publish("Nuvola"), PublishAnswer{});
    EXPECT_EQ(publish("Nuvola"), PublishAnswer{});
    const state::OpenDisk stored = stored_disk("Nuvola");
    ASSERT_EQ(stored.snapshots.size(), 2u);
    EXPECT_LT(stored.snapshots[0].seq, stored.snapshots[1].seq);
}

TEST_F(PublishDiskTest, AMissingArgumentOrAnUnknownNameWritesNothing) {
    (void)made_disk("Nuvola");
    // Two counts are kept because the refusals come at different depths: a missing argument sends
    // no request at all, while an unknown name may need reading but must not write.
    const std::size_t requests_before = cloud.service.requests().size();
    const std::size_t puts_before = cloud.requests("PUT", "/v1/blob");
    testing::CommandPage page(state);
    // The argument is sent as "nome", which counts as a missing "name".
    EXPECT_EQ(
        page.call("publish_disk", {{"nome", "Nuvola"}}),
        testing::failed("invalid args `name` for command `publish_disk`: missing field `name`"));
    EXPECT_EQ(cloud.service.requests().size(), requests_before);

    // An unknown name is refused and not created, unlike when a disk is opened for use.
    EXPECT_EQ(page.call("publish_disk", {{"name", "Nuovo"}}), testing::failed("disco non trovato"));
    EXPECT_EQ(cloud.requests("PUT", "/v1/blob"), puts_before);
    EXPECT_TRUE(stored_disk("Nuvola").snapshots.empty());
}

// A 401 must end in the expired-session answer and set the session flag, while a 500 stays a
// system error and leaves it unset. Having a local folder for unstored states changes neither
// result.
TEST_F(PublishDiskTest, AFailedPublicationAnswersTheSessionRule) {
    struct Case {
        const char* what;
        int status;
        bool local_folder;  // the space keeps unstored states in a local folder
        bool expired;
    };
    const Case cases[] = {
        {"401", 401, false, true},
        {"500", 500, false, false},
        // From here on the space has its local folder.
        {"401, kept locally", 401, true, true},
        {"500, kept locally", 500, true, false},
    };
    for (const Case& failing : cases) {
        SCOPED_TRACE(failing.what);
        // The expired flag outlives a case, so without this reset the 500 that follows a 401 would
        // find it already set.
        storage::reset_session_state();
        cloud.service.clear_faults();
        if (failing.local_folder) {
            // The folder stays set on the space for the rest of the test, so the cases without it
            // have to come first.
            engine::set_space_pending_dir(*cloud.space, folder.path() / "pending");
        }
        const std::string name = std::string("Disco ") + failing.what;
        (void)made_disk(name);
        // The failure is scripted after the disk is made, because making it stores blobs as well
        // and would use up the fault.
        cloud.service.script({.method = "PUT", .path = "/v1/blob", .status = failing.status});

        const auto answer = publish(name);
        ASSERT_FALSE(answer);
        if (failing.expired) {
            EXPECT_EQ(answer.error(), kSessionExpired);
        } else {
            // The exact text of a system error is not fixed here, only its form and that it says
            // something.
            const auto parsed = parse_error_string(answer.error());
            EXPECT_EQ(parsed.form, ErrorForm::System) << answer.error();
            EXPECT_FALSE(parsed.text.empty());
        }
        EXPECT_EQ(storage::session_expired(), failing.expired);
    }
}

// The disk is free when the command starts and held when it gets the lock, so the command has to
// look at the table again after waiting.
TEST_F(PublishDiskTest, ADiskMountedWhilePublishWaitedForItsLockIsRefused) {
    (void)made_disk("Nuvola");
    // This is the lock the command itself takes for the same space and name, and holding it makes
    // the command stop there.
    const auto disk_lock = app::open_named_disk(*state, app::kCloudSpace, "Nuvola");
    auto held = disk_lock->try_lock();
    ASSERT_TRUE(held);

    boost::asio::io_context io;
    std::optional<PublishAnswer> answer;
    boost::asio::co_spawn(io, publish_disk(*state, "Nuvola"),
                          [&](std::exception_ptr failure, PublishAnswer published) {
                              // Rethrowing lets an exception from the command leave the io context
                              // and fail the test, where it would otherwise look like a missing
                              // answer.
                              if (failure) std::rethrow_exception(failure);
                              answer = std::move(published);
                          });
    // poll runs what is ready and returns without waiting, so the command gets as far as the lock
    // and no further.
    io.poll();
    ASSERT_FALSE(answer) << "the command waits for the disk's lock";

    // The disk is entered while the command is waiting, and only then is the lock released; in the
    // other order the command could finish before there was anything to refuse.
    held_without_drive("Nuvola", "cloud");
    held.reset();
    // The time limit turns a command that does not wake up into a failed assertion instead of a
    // test that hangs.
    io.run_for(30s);
    ASSERT_TRUE(answer) << "no answer within 30 s";
    EXPECT_EQ(*answer, std::unexpected(kUnmountFirst));
    state->mounts.with([](auto& mounts) { return std::exchange(mounts, {}); }).clear();
    // The refusal has to come before any write, so the disk still has no snapshot.
    EXPECT_TRUE(stored_disk("Nuvola").snapshots.empty());
}

}  // namespace
}  // namespace velmora::commands::publish_disk_test
