// The commands that change a closed disk's entry, met by a disk mounted at a real drive or by
// a read-only view of it.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/view_key.hpp>
#include <velmora/commands/disk_access/view_registry.hpp>
#include <velmora/commands/disks/delete_disk.hpp>
#include <velmora/commands/disks/purge_disk.hpp>
#include <velmora/commands/disks/rename_disk.hpp>
#include <velmora/commands/disks/verify_disk.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "../drive_space.hpp"

namespace velmora::commands::closed_disk_checks_mount_test {
namespace {

using commands::testing::parse_error_string;
using commands::testing::ParsedError;
using storage::testing::run_task;

// The parameters are fixed as empty and the whole struct is compared, so an answer that carries an
// unexpected parameter fails too.
ParsedError user_error(const std::string& key, const std::string& text) {
    return ParsedError{
        .form = commands::testing::ErrorForm::User, .key = key, .parameters = {}, .text = text};
}

// A template, so answers with different success types can share one table. A command that wrongly
// succeeds yields the marker text, which matches no expected error, instead of error() being read
// from an expected that holds a value, which is undefined.
template <class Value>
std::string error_of(const std::expected<Value, std::string>& answer) {
    return answer ? std::string("(riuscito)") : answer.error();
}

// The disk "Disco" mounted at X: in the signed-in local space.
class ClosedDiskChecksMountTest : public commands::testing::DriveSpaceTest {
  protected:
    // A constructor cannot use the ASSERT macros, so a failed mount is recorded here and the test
    // body still runs.
    ClosedDiskChecksMountTest() { EXPECT_EQ(mount("Disco", "X:"), false); }

    std::vector<state::DiskEntry> catalog() const {
        return *run_task(state::load_disk_catalog(space->records()));
    }
};

TEST_F(ClosedDiskChecksMountTest, AMountedDiskIsNeitherDeletedRenamedNorPurged) {
    const auto before = catalog();
    ASSERT_EQ(before.size(), 1u);
    boost::asio::thread_pool blocking(1);
    // The three commands run here, in the order written, while the array is being initialised. The
    // comparisons and the state checks further down therefore see the combined effect of all three
    // refusals.
    const std::pair<std::string, ParsedError> cases[] = {
        {error_of(run_task(delete_disk(*state, "Disco", "local"))),
         ParsedError{.form = commands::testing::ErrorForm::Plain,
                     .key = "",
                     .parameters = {},
                     .text = "Chiudi il disco prima di eliminarlo."}},
        {error_of(run_task(
             rename_disk(*state, {.name = "Disco", .space = "local", .new_name = "Foto"}))),
         user_error("err.chiudi_prima.rinomina",
                    "Chiudi il disco prima di rinominarlo o modificarne la descrizione.")},
        {error_of(run_task(
             purge_disk(state, blocking.get_executor(), {.name = "Disco", .space = "local"}))),
         user_error("err.chiudi_prima.elimina",
                    "Chiudi il disco prima di eliminarlo definitivamente.")},
    };
    for (const auto& [answer, expected] : cases) EXPECT_EQ(parse_error_string(answer), expected);
    // A refused command must not leave an operation listed, whatever point it reached before
    // refusing.
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
    EXPECT_EQ(catalog(), before);
    // Finding the key is not enough: the entry must still have its host, so a refusal that kept
    // the record but dropped the drive would be noticed. The lookup runs inside `with`, and only
    // the resulting bool leaves it.
    const auto mounted = state->mounts.with([](const auto& mounts) {
        const auto found = mounts.find(app::disk_key("local", "Disco"));
        return found != mounts.end() && found->second->host.has_value();
    });
    EXPECT_TRUE(mounted);
}

// The closed disk "Disco" of the signed-in local space, its views opened by the test.
class ViewedDiskChecksMountTest : public commands::testing::DriveSpaceTest {
  protected:
    // The opened disk is a temporary dropped at the end of this statement. The tests work from
    // what was stored, which open_view_of loads again.
    ViewedDiskChecksMountTest() { EXPECT_TRUE(run_task(engine::open_disk(*space, "Disco"))); }

    // A read-only view of the disk's current state, of that kind, at the drive it answers.
    std::string open_view_of(app::ViewKind kind) {
        // Loaded afresh for each view, because the disk is moved into open_view and cannot serve a
        // second one.
        auto disk = run_task(engine::open_existing_disk(*space, "Disco"));
        EXPECT_TRUE(disk) << disk.error().message();
        // A function that returns a value cannot use ASSERT, so a failure returns an empty drive.
        // Callers compare the answer with a letter such as "Z:", and their own ASSERT then stops
        // the test.
        if (!disk) return {};
        const auto drive =
            open_view(*state, app::view_key(kind, "local", "Disco"), std::move(*disk));
        EXPECT_TRUE(drive) << drive.error();
        return drive.value_or("");
    }

    std::vector<state::DiskEntry> catalog() const {
        return *run_task(state::load_disk_catalog(space->records()));
    }

    // Supplies the executor that close_view and purge_disk ask for.
    boost::asio::thread_pool blocking{1};
};

TEST_F(ViewedDiskChecksMountTest, ADiskWithAViewIsNeitherTrashedRenamedNorVerified) {
    const auto before = catalog();
    for (const app::ViewKind kind : {app::ViewKind::snapshot, app::ViewKind::cloud_version}) {
        SCOPED_TRACE(std::string(app::view_kind_word(kind)));
        // Both rounds expect "Z:", which holds because the first view is closed at the end of its
        // round and gives the letter back. In the purge test two views are open together, so the
        // second one gets "Y:" instead.
        ASSERT_EQ(open_view_of(kind), "Z:");
        // All three commands run while this table is built, each against the view opened just
        // above. Delete answers in plain text, while rename and verify answer with a key, so the
        // expected form differs from row to row.
        const std::pair<std::string, ParsedError> cases[] = {
            {error_of(run_task(delete_disk(*state, "Disco", "local"))),
             ParsedError{.form = commands::testing::ErrorForm::Plain,
                         .key = "",
                         .parameters = {},
                         .text = "Chiudi il disco prima di eliminarlo."}},
            {error_of(run_task(
                 rename_disk(*state, {.name = "Disco", .space = "local", .new_name = "Foto"}))),
             user_error("err.chiudi_prima.rinomina",
                        "Chiudi il disco prima di rinominarlo o modificarne la descrizione.")},
            {error_of(run_task(verify_disk(*state, "local", "Disco"))),
             user_error("err.chiudi_prima.pulizia", "Chiudi il disco prima di verificarlo.")},
        };
        for (const auto& [answer, expected] : cases)
            EXPECT_EQ(parse_error_string(answer), expected);
        // Checked in every round, so a change made under one kind of view is not blamed on the
        // other.
        EXPECT_EQ(catalog(), before);
        EXPECT_TRUE(drive_live('Z'));
        // An ASSERT, because a view left open would keep its letter and make the next round fail
        // for the wrong reason.
        ASSERT_TRUE(run_task(
            close_view(*state, blocking.get_executor(), app::view_key(kind, "local", "Disco"))));
    }
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
}

TEST_F(ViewedDiskChecksMountTest, APurgeClosesTheDisksViewsBeforeItsRecordsGo) {
    ASSERT_EQ(open_view_of(app::ViewKind::snapshot), "Z:");
    ASSERT_EQ(open_view_of(app::ViewKind::cloud_version), "Y:");
    // Unlike delete, rename and verify, a purge does not refuse a disk with open views: it
    // succeeds and takes both views down itself.
    const auto purged =
        run_task(purge_disk(state, blocking.get_executor(), {.name = "Disco", .space = "local"}));
    ASSERT_TRUE(purged) << purged.error();
    EXPECT_FALSE(drive_live('Z'));
    EXPECT_FALSE(drive_live('Y'));
    // The registry is asked as well as the drives, since a drive could be gone while its view was
    // still registered under the disk.
    EXPECT_FALSE(disk_has_view(*state, "local", "Disco"));
}

}  // namespace
}  // namespace velmora::commands::closed_disk_checks_mount_test
