// The snapshot view commands over the real WebSocket bridge, where no drive has to start: the
// checks before a drive, the status, the opener and the close.

#include <gtest/gtest.h>

#include <fstream>
#include <velmora/app/user_error.hpp>
#include <velmora/app/view_key.hpp>
#include <velmora/engine/disk_opening.hpp>

#include "../disks/disk_commands_fixture.hpp"

namespace velmora::commands::snapshot_views_test {
namespace {

using commands::testing::failed;

const nlohmann::json kDisk = {{"name", "Disco"}, {"space", "local"}};

// Takes any JSON value, not just a number, so a test can send a seq of the wrong type.
nlohmann::json with_seq(nlohmann::json seq) {
    nlohmann::json args = kDisk;
    args["seq"] = std::move(seq);
    return args;
}

// The key of the view's entry in the mounted-disks table. It differs from the disk's own key
// {"local", "Disco"}, so both entries can be there together.
const app::DiskKey kViewKey = app::view_key(app::ViewKind::snapshot, "local", "Disco");

// "Disco" in the local space with one snapshot, number 1.
class SnapshotViewsTest : public commands::testing::DiskCommandsTest {
  protected:
    // Setup is done in the constructor, where the ASSERT macros cannot be used because they return
    // from the function; EXPECT records a failure and goes on.
    SnapshotViewsTest() {
        const auto created =
            storage::testing::run_task(engine::create_default_disk(*space, "Disco"));
        EXPECT_TRUE(created) << created.error().message();
        nlohmann::json args = kDisk;
        args["label"] = "primo";
        EXPECT_TRUE(page.call("snapshot_create", args).ok);
    }

    // An entry under the snapshot view's key holding `drive`, as a view whose drive is gone.
    void hold_view_entry(const std::string& drive) {
        // Only the mount point is filled in. That is enough for the commands that look up, open or
        // close a view, and no drive has to start.
        auto held = std::make_shared<mount::MountHandle>();
        held->mount_point = drive;
        state->mounts.with([&](auto& mounts) { mounts[kViewKey] = held; });
    }

    // Looks at the table itself, not at what snapshot_view_status answers, so a test sees whether
    // the entry is really there.
    bool view_entry_held() {
        return state->mounts.with([](const auto& mounts) { return mounts.contains(kViewKey); });
    }
};

TEST_F(SnapshotViewsTest, ABadSeqFailsBeforeTheOldViewCloses) {
    hold_view_entry("Z:");
    // Three ways to miss an unsigned 64-bit number: a negative integer, a fraction and a text. The
    // text "1" is refused too, although it spells the number of an existing snapshot.
    const std::pair<nlohmann::json, std::string> refused[] = {
        {-1, "invalid value: integer, expected u64"},
        {1.5, "invalid type: floating point, expected u64"},
        {"1", "invalid type: string, expected u64"},
    };
    for (const auto& [seq, reason] : refused) {
        EXPECT_EQ(page.call("snapshot_view", with_seq(seq)),
                  failed(invalid_args_text("seq", "snapshot_view", reason)))
            << seq.dump();
        // Checked after each call: arguments are read before the old view is touched, so a bad
        // request costs the user nothing already open.
        EXPECT_TRUE(view_entry_held()) << seq.dump();
    }
}

TEST_F(SnapshotViewsTest, AnUnknownSnapshotOrDiskLeavesNoViewAndCreatesNothing) {
    hold_view_entry("Z:");
    // 7 is a valid number, so the command gets past its arguments and closes the old view. Only
    // then does the search for the snapshot fail, as the disk has just number 1.
    EXPECT_EQ(page.call("snapshot_view", with_seq(7)), failed("snapshot non trovato"));
    EXPECT_FALSE(view_entry_held()) << "the old view closes first";

    const auto names = catalog_names();
    nlohmann::json other = with_seq(1);
    other["name"] = "Nessuno";
    EXPECT_EQ(page.call("snapshot_view", other), failed("disco non trovato"));
    // An unknown name must not add a disk to the catalog. The table is empty as well, because the
    // first call already removed the held entry.
    EXPECT_EQ(catalog_names(), names);
    EXPECT_TRUE(table_keys().empty());
    EXPECT_TRUE(explorer.folders().empty());
}

TEST_F(SnapshotViewsTest, WithEveryLetterFromZToNTakenThereIsNoView) {
    // Half the letters held by the table, in either case, the other half taken on the system.
    const std::string letters = "ZYXWVUTSRQPON";
    // The stream below creates files but not folders, so the root has to exist first.
    std::filesystem::create_directories(root());
    for (std::size_t at = 0; at < letters.size(); ++at) {
        const char letter = letters[at];
        // Even positions go into the table, odd ones become files. Among the even ones, multiples
        // of four keep the capital and the others get bit 0x20, which makes a letter lower case: Z
        // at 0 stays "Z:", X at 2 becomes "x:", and N at 12 stays "N:".
        if (at % 2 == 0) {
            auto held = std::make_shared<mount::MountHandle>();
            held->mount_point =
                std::string{static_cast<char>(at % 4 == 0 ? letter : letter | 0x20), ':'};
            state->mounts.with([&](auto& mounts) {
                // The letter is part of the disk's name, so each entry has its own key and none
                // replaces another.
                mounts[{"local", std::string("Altro ") + letter}] = held;
            });
        } else {
            std::ofstream(root() / std::string(1, letter)) << "non una cartella";
        }
    }
    const std::string none =
        app::i18n_error("err.nessuna_lettera", {}, "Nessuna lettera di unità libera.");
    // Snapshot 1 exists, so the lack of a letter is the only reason to fail, and no entry is left
    // behind.
    EXPECT_EQ(page.call("snapshot_view", with_seq(1)), failed(none));
    EXPECT_FALSE(view_entry_held());
    EXPECT_EQ(page.call("snapshot_view_status", kDisk), "null");
}

TEST_F(SnapshotViewsTest, WithoutAViewStatusIsNullOpenFailsAndCloseAnswersNull) {
    // Puts the disk in the table under its own key. The view commands must look past it, and the
    // last check shows that closing left it there.
    hold_without_drive("Disco");
    EXPECT_EQ(page.call("snapshot_view_status", kDisk), "null") << "the disk's mount is no view";
    const std::string none =
        app::i18n_error("err.nessuna_vista", {}, "Nessuna visualizzazione aperta.");
    EXPECT_EQ(page.call("snapshot_view_open", kDisk), failed(none));
    EXPECT_EQ(page.call("snapshot_close_view", kDisk), "null");
    // Closing twice gives the same answer: a view that is not there is no error.
    EXPECT_EQ(page.call("snapshot_close_view", kDisk), "null");
    EXPECT_EQ(table_keys(), (std::vector<app::DiskKey>{{"local", "Disco"}}));
}

TEST_F(SnapshotViewsTest, CloseTakesTheViewAndItsNumberAwayUnderEitherSpellingOfTheLocalSpace) {
    hold_view_entry("Y:");
    // The number shown is kept apart from the mount entry, under the disk's own key. Closing has
    // to clear both tables, or a number would remain for a view that is gone.
    state->snapshot_views.with([](auto& views) { views[{"local", "Disco"}] = 1; });
    // Comes before the close, since opening needs the entry. The space "x" leads to the entry
    // stored under "local".
    EXPECT_EQ(page.call("snapshot_view_open", {{"name", "Disco"}, {"space", "x"}}), "null");
    EXPECT_EQ(explorer.folders(), drives({'Y'}));
    EXPECT_EQ(page.call("snapshot_close_view", {{"name", "Disco"}, {"space", "x"}}), "null");
    EXPECT_FALSE(view_entry_held());
    EXPECT_TRUE(state->snapshot_views.with([](auto& views) { return views.empty(); }));
}

}  // namespace
}  // namespace velmora::commands::snapshot_views_test
