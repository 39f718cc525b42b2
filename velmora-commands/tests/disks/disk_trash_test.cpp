/*
 * Runs the commands that delete a disk, restore it and list the trash, then checks both their
 * answers and the catalog they leave. A deletion sets a time on the disk's catalog entry and a
 * restore clears it, so the trash is a view of the catalog, not a store of its own. The fixture
 * tests start from a sample catalog, and the delete and restore tests compare it whole, so that a
 * change to a neighbouring entry shows as well. The last test builds its own state with only a
 * cloud space, over a fake account service, and takes one disk through the full circle.
 */
#include <gtest/gtest.h>

#include <velmora/app/operations.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/commands/disks/delete_disk.hpp>
#include <velmora/commands/disks/restore_disk.hpp>
#include <velmora/commands/disks/trashed_disks.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/server_store.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/session_expiry.hpp>

#include "disk_catalog_fixture.hpp"

namespace velmora::commands::disk_trash_test {
namespace {

using storage::testing::run_task;
using Answer = std::expected<void, std::string>;

class DiskTrashTest : public testing::DiskCatalogTest {
  protected:
    // The list of operations must be empty after a refusal as well as after a success, so the
    // check sits here and runs at each call. It has to be an EXPECT: the ASSERT macros return
    // without a value and would not compile in a function that returns one.
    Answer delete_named(const std::string& name, const std::string& space = "local") {
        const Answer answer = run_task(delete_disk(*state, name, space));
        EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
        return answer;
    }
    Answer restore_named(const std::string& name, const std::string& space = "local") {
        const Answer answer = run_task(restore_disk(*state, name, space));
        EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
        return answer;
    }
    // (name, deleted_at) of the trash, in its order.
    std::vector<std::pair<std::string, std::uint64_t>> trash(const std::string& space = "local") {
        const auto listed = run_task(trashed_disks(*state, space));
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::pair<std::string, std::uint64_t>> seen;
        for (const TrashedDiskInfo& disk : *listed) seen.emplace_back(disk.name, disk.deleted_at);
        return seen;
    }
};

TEST_F(DiskTrashTest, OnlyALiveDiskGoesIntoTheTrashStampedNow) {
    // The stamp has a resolution of one second and cannot be known in advance, so two clock
    // readings enclose it: with 100 before and 101 after, a stamp of 100 or 101 passes.
    const std::uint64_t before = app::unix_now_secs();
    EXPECT_EQ(delete_named("A"), Answer{});
    const std::uint64_t after = app::unix_now_secs();
    auto entries = catalog();
    ASSERT_TRUE(entries[0].deleted_at);
    EXPECT_GE(*entries[0].deleted_at, before);
    EXPECT_LE(*entries[0].deleted_at, after);

    // A was deleted a few lines above and B already has a deletion time in the sample, so neither
    // may be stamped again. Each refused name gets the same text.
    for (const char* name : {"A", "B", "R", "Z", "a"}) {
        EXPECT_EQ(delete_named(name), std::unexpected("disco non trovato")) << name;
    }
    EXPECT_EQ(delete_named("C"), Answer{}) << "the live C, not the one being purged";
    // The two new stamps are copied from the real catalog, as they differ from run to run; all
    // else must equal the sample. A's stamp comes from the copy read before the refused calls, so
    // a second deletion that moved it to a later second would show up.
    auto expected = testing::sample_catalog();
    expected[0].deleted_at = entries[0].deleted_at;
    entries = catalog();
    expected[4].deleted_at = entries[4].deleted_at;
    // The stamp of C was just copied from the result, so the comparison below would hold even if C
    // had never been deleted. This line is what proves it was.
    EXPECT_TRUE(expected[4].deleted_at);
    EXPECT_EQ(entries, expected);
}

TEST_F(DiskTrashTest, OnlyADiskInTheTrashAndNotBeingPurgedComesBack) {
    EXPECT_EQ(restore_named("B"), Answer{});
    // B is tried again on purpose: once restored it is live, and there is nothing left to bring
    // back.
    for (const char* name : {"R", "D", "B", "Z"}) {
        EXPECT_EQ(restore_named(name), std::unexpected("disco non trovato")) << name;
    }
    auto expected = testing::sample_catalog();
    // A live entry has no deletion time at all, so the field is emptied, not set to zero.
    expected[1].deleted_at.reset();
    EXPECT_EQ(catalog(), expected);
}

TEST_F(DiskTrashTest, TheTrashListsEveryEntryWithADeletionTimeNotBeingPurgedInCatalogOrder) {
    const auto listed = run_task(trashed_disks(*state, "local"));
    ASSERT_TRUE(listed) << listed.error();
    const auto entries = testing::sample_catalog();
    // The order is that of the catalog, position 1 before position 6. The retention is 30 days in
    // seconds: 30 x 86'400 = 2'592'000.
    const std::vector<TrashedDiskInfo> expected = {
        {"B", state::disk_id_text(entries[1].id), 1'700'000'000, false, 2'592'000},
        {"S", state::disk_id_text(entries[6].id), 1'700'000'400, true, 2'592'000},
    };
    // This must stop the test on a mismatch, because the loop uses the positions of `expected` to
    // index the listing.
    ASSERT_EQ(listed->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TrashedDiskInfo& got = (*listed)[i];
        EXPECT_EQ(got.name, expected[i].name);
        EXPECT_EQ(got.id, expected[i].id);
        // The expected id is produced by disk_id_text, so its length is pinned separately; a
        // change in that text form would otherwise enter the expectation too.
        EXPECT_EQ(got.id.size(), 32u);
        EXPECT_EQ(got.deleted_at, expected[i].deleted_at);
        EXPECT_EQ(got.is_byo, expected[i].is_byo) << got.name;
        EXPECT_EQ(got.retention_secs, expected[i].retention_secs);
    }
    EXPECT_EQ(run_task(trashed_disks(*state, "cloud")),
              std::unexpected("Non connesso a un account Velmora."));
    // Without a local space the three commands give one and the same refusal. This stays at the
    // end, since nothing here puts the space back.
    state->session.session.local_space.reset();
    EXPECT_EQ(run_task(trashed_disks(*state, "local")), std::unexpected("Non autenticato."));
    EXPECT_EQ(delete_named("A"), std::unexpected("Non autenticato."));
    EXPECT_EQ(restore_named("B"), std::unexpected("Non autenticato."));
}

TEST_F(DiskTrashTest, AnUnreadableCatalogIsAnsweredWithItsTextAndNothingChanges) {
    // The local store keeps the catalog as a file; unreadable bytes stand for a damaged one.
    const auto garbage = std::vector<std::uint8_t>{1, 2, 3};
    ASSERT_TRUE(run_task(store->put(state::kCatalogObject, garbage)));
    // The wording is left open and only has to be non-empty; this first answer then serves as the
    // reference for the other two commands. The listing holds a different value type, so its error
    // is wrapped again before it is compared.
    const auto failed = run_task(delete_disk(*state, "A", "local"));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    EXPECT_EQ(run_task(restore_disk(*state, "B", "local")), failed);
    EXPECT_EQ(run_task(trashed_disks(*state, "local")), std::unexpected(failed.error()));
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
}

TEST(CloudDiskTrash, ACloudDiskGoesIntoItsSpacesTrashAndComesBack) {
    // The call takes no object, so what it clears is shared by the whole process. It comes first
    // so that an earlier test cannot influence the requests made here.
    storage::reset_session_state();
    // Declared before the client and the state that talk to it, so it is destroyed after them.
    cp_client::testing::FakeAccountService service;
    const auto client = cp_client::cp_client_new(
        service.base_url(), crypto::LockedText(service.issue_token()),
        *storage::HttpClient::create({std::chrono::seconds(5), std::chrono::seconds(5), {}}));
    const auto cloud =
        app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                        client, cp_client::server_store_new(*client));
    storage::testing::TempFolder folder;
    const auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    // Only the cloud half of the session is filled. The query for the local trash further down
    // relies on that to be refused.
    state->session.session.cloud.emplace();
    state->session.session.cloud->space = cloud;
    ASSERT_TRUE(run_task(engine::create_default_disk(*cloud, "Nuvola")));

    EXPECT_EQ(run_task(delete_disk(*state, "Nuvola", "cloud")), Answer{});
    const auto listed = run_task(trashed_disks(*state, "cloud"));
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "Nuvola");
    EXPECT_FALSE((*listed)[0].is_byo);
    EXPECT_EQ(run_task(trashed_disks(*state, "local")), std::unexpected("Non autenticato."));

    EXPECT_EQ(run_task(restore_disk(*state, "Nuvola", "cloud")), Answer{});
    const auto emptied = run_task(trashed_disks(*state, "cloud"));
    ASSERT_TRUE(emptied) << emptied.error();
    EXPECT_TRUE(emptied->empty());
    // An empty trash would also fit a disk that was lost, so the active entries are read to see
    // that it really came back.
    const auto entries = run_task(state::load_active_disk_entries(cloud->records()));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->at(0).name, "Nuvola");
}

}  // namespace
}  // namespace velmora::commands::disk_trash_test
