// The registry's commands of both kinds of read-only view (snapshot views and cloud version
// views) over the real WebSocket bridge, where no drive has to start: the checks before a
// drive, the status, the opener and the close.

#include <gtest/gtest.h>

#include <fstream>
#include <velmora/app/user_error.hpp>
#include <velmora/app/view_key.hpp>
#include <velmora/engine/disk_opening.hpp>

#include "cloud_history_space.hpp"

namespace velmora::commands::read_only_views_test {
namespace {

using commands::testing::failed;

// One kind of view: its four commands, the key of its number and the space of its disk.
struct ViewCommands {
    app::ViewKind kind;
    std::string open;
    // Answers whether a view is open; null means there is none.
    std::string status;
    // Shows the drive of a view that is already open, and fails when there is none.
    std::string reopen;
    std::string close;
    // Snapshots are numbered from 1, while a version of the state record is named by its time
    // stamp, hence the two different argument keys.
    std::string number;
    std::string space;
};

const ViewCommands kSnapshotViews{app::ViewKind::snapshot, "snapshot_view",
                                  "snapshot_view_status", "snapshot_view_open",
                                  "snapshot_close_view", "seq", "local"};
// The names mislead: "cloud_disk_version_view_open" is the status command, and
// "cloud_open_disk_version_view" is the one that opens the drive's folder.
const ViewCommands kVersionViews{app::ViewKind::cloud_version, "cloud_view_disk_version",
                                 "cloud_disk_version_view_open", "cloud_open_disk_version_view",
                                 "cloud_close_disk_version_view", "at", "cloud"};

// "Disco" with one snapshot, number 1, in the local space; or in the cloud space with one
// version of its state record.
class ReadOnlyViewsTest : public commands::testing::CloudHistoryTest,
                          public ::testing::WithParamInterface<ViewCommands> {
  protected:
    // Each kind gets something its open command can find. The local disk is created through the
    // engine and its snapshot through the command; for the cloud disk, storing a file writes the
    // state record, which gives the version.
    ReadOnlyViewsTest() {
        if (GetParam().kind == app::ViewKind::snapshot) {
            const auto created =
                storage::testing::run_task(engine::create_default_disk(*space, "Disco"));
            EXPECT_TRUE(created) << created.error().message();
            nlohmann::json args = disk();
            args["label"] = "primo";
            EXPECT_TRUE(page.call("snapshot_create", args).ok);
        } else {
            create_cloud_disk("Disco");
            store_files("Disco", {{"/a.txt", "uno"}});
        }
    }

    [[nodiscard]] static nlohmann::json disk(const std::string& space_text = GetParam().space) {
        return {{"name", "Disco"}, {"space", space_text}};
    }

    [[nodiscard]] static nlohmann::json with_number(nlohmann::json number) {
        nlohmann::json args = disk();
        args[GetParam().number] = std::move(number);
        return args;
    }

    // The key under which the mount table holds a view, distinct from the key of the disk's own
    // mount, so that both can be there at once.
    [[nodiscard]] static app::DiskKey view_key(const std::string& space_text = GetParam().space) {
        return app::view_key(GetParam().kind, space_text, "Disco");
    }

    // The number the view of that kind remembers for (space, "Disco").
    app::Locked<std::map<app::DiskKey, std::uint64_t>>& remembered() {
        return GetParam().kind == app::ViewKind::snapshot ? state->snapshot_views
                                                          : state->version_views;
    }

    // A number no snapshot or version has, and its refusal.
    [[nodiscard]] std::string unknown_number_error() const {
        if (GetParam().kind == app::ViewKind::snapshot) return "snapshot non trovato";
        return state::CoreError::from_storage(storage::StorageError::not_found()).message();
    }

    // An entry under the view's key holding `drive`, as a view whose drive is gone.
    void hold_view_entry(const std::string& drive, const app::DiskKey& key = view_key()) {
        // The handle has a mount point and no file system behind it, which is enough for the
        // checks on the table, the opener and the close.
        auto held = std::make_shared<mount::MountHandle>();
        held->mount_point = drive;
        state->mounts.with([&](auto& mounts) { mounts[key] = held; });
    }

    bool view_entry_held() {
        return state->mounts.with([](const auto& mounts) { return mounts.contains(view_key()); });
    }
};

TEST_P(ReadOnlyViewsTest, ABadNumberFailsBeforeTheOldViewCloses) {
    // An old view is put in place so that its survival can be seen: the arguments are refused
    // before the command touches the table.
    hold_view_entry("Z:");
    const std::pair<nlohmann::json, std::string> refused[] = {
        {-1, "invalid value: integer, expected u64"},
        {1.5, "invalid type: floating point, expected u64"},
        {"1", "invalid type: string, expected u64"},
    };
    for (const auto& [number, reason] : refused) {
        EXPECT_EQ(page.call(GetParam().open, with_number(number)),
                  failed(invalid_args_text(GetParam().number, GetParam().open, reason)))
            << number.dump();
        EXPECT_TRUE(view_entry_held()) << number.dump();
    }
}

TEST_P(ReadOnlyViewsTest, AnUnknownNumberOrDiskLeavesNoViewAndCreatesNothing) {
    hold_view_entry("Z:");
    // The number 7 is well formed, so unlike a bad one it gets past the arguments. The old view is
    // closed before the number is looked up, and the failure does not bring it back.
    EXPECT_EQ(page.call(GetParam().open, with_number(7)), failed(unknown_number_error()));
    EXPECT_FALSE(view_entry_held()) << "the old view closes first";

    // The names are taken beforehand to show that asking for a view of an unknown disk does not
    // create that disk.
    const auto names = catalog_names(GetParam().space);
    nlohmann::json other = with_number(1);
    other["name"] = "Nessuno";
    EXPECT_EQ(page.call(GetParam().open, other), failed("disco non trovato"));
    EXPECT_EQ(catalog_names(GetParam().space), names);
    EXPECT_TRUE(table_keys().empty());
    EXPECT_TRUE(explorer.folders().empty());
}

TEST_P(ReadOnlyViewsTest, WithEveryLetterFromZToNTakenThereIsNoView) {
    // Half the letters held by the table, in either case, the other half taken on the system.
    const std::string letters = "ZYXWVUTSRQPON";
    std::filesystem::create_directories(root());
    for (std::size_t at = 0; at < letters.size(); ++at) {
        const char letter = letters[at];
        // Even positions go to the table, odd ones to the system. Z, V, R and N (positions 0, 4,
        // 8, 12) are held in capitals; X, T and P (2, 6, 10) in lowercase, since setting the bit
        // 0x20 turns an ASCII capital into its small letter. The search for a free letter must
        // therefore ignore case.
        if (at % 2 == 0) {
            auto held = std::make_shared<mount::MountHandle>();
            held->mount_point =
                std::string{static_cast<char>(at % 4 == 0 ? letter : letter | 0x20), ':'};
            state->mounts.with([&](auto& mounts) {
                // The disk names differ by their letter, because one shared key would keep just
                // the last handle.
                mounts[{"local", std::string("Altro ") + letter}] = held;
            });
        } else {
            // A plain file lies where the drive's folder would be, which makes the letter taken
            // without any entry in the table.
            std::ofstream(root() / std::string(1, letter)) << "non una cartella";
        }
    }
    // The number must be one that exists; otherwise the call would fail on the number and not on
    // the missing letter.
    const std::uint64_t number =
        GetParam().kind == app::ViewKind::snapshot ? 1 : stamps("Disco").back();
    const std::string none =
        app::i18n_error("err.nessuna_lettera", {}, "Nessuna lettera di unità libera.");
    EXPECT_EQ(page.call(GetParam().open, with_number(number)), failed(none));
    EXPECT_FALSE(view_entry_held());
    EXPECT_EQ(page.call(GetParam().status, disk()), "null");
}

TEST_P(ReadOnlyViewsTest, WithoutAViewStatusIsNullOpenFailsAndCloseAnswersNull) {
    // The disk itself is mounted under its own key. The view commands must not take that mount for
    // a view, and closing must leave it, as the last check on the table shows.
    hold_without_drive("Disco", GetParam().space);
    EXPECT_EQ(page.call(GetParam().status, disk()), "null") << "the disk's mount is no view";
    const std::string none =
        app::i18n_error("err.nessuna_vista", {}, "Nessuna visualizzazione aperta.");
    EXPECT_EQ(page.call(GetParam().reopen, disk()), failed(none));
    // Closing twice gives the same answer: a close without a view is no error.
    EXPECT_EQ(page.call(GetParam().close, disk()), "null");
    EXPECT_EQ(page.call(GetParam().close, disk()), "null");
    EXPECT_EQ(table_keys(), (std::vector<app::DiskKey>{{GetParam().space, "Disco"}}));
}

TEST_P(ReadOnlyViewsTest, CloseTakesTheViewAndItsNumberAwayUnderEitherSpellingOfTheLocalSpace) {
    // The entry is stored under "local" while the calls below name the space "x", which must lead
    // to the same key. The remembered number 5 is set by hand because no view was really opened.
    hold_view_entry("Y:", view_key("local"));
    remembered().with([](auto& views) { views[{"local", "Disco"}] = 5; });
    EXPECT_EQ(page.call(GetParam().reopen, disk("x")), "null");
    EXPECT_EQ(explorer.folders(), drives({'Y'}));
    EXPECT_EQ(page.call(GetParam().close, disk("x")), "null");
    EXPECT_FALSE(state->mounts.with(
        [](const auto& mounts) { return mounts.contains(view_key("local")); }));
    // The number has to go together with the entry, or it would outlive the view it describes.
    EXPECT_TRUE(remembered().with([](auto& views) { return views.empty(); }));
}

TEST_P(ReadOnlyViewsTest, TheOtherKindsViewIsNeitherReportedNorClosed) {
    const app::ViewKind other = GetParam().kind == app::ViewKind::snapshot
                                    ? app::ViewKind::cloud_version
                                    : app::ViewKind::snapshot;
    // The disk and the space are the same and only the kind differs, so the kind alone must keep
    // the two views apart in the table.
    const app::DiskKey other_key = app::view_key(other, GetParam().space, "Disco");
    hold_view_entry("X:", other_key);
    EXPECT_EQ(page.call(GetParam().status, disk()), "null");
    EXPECT_EQ(page.call(GetParam().close, disk()), "null");
    EXPECT_EQ(table_keys(), std::vector<app::DiskKey>{other_key});
}

INSTANTIATE_TEST_SUITE_P(BothKinds, ReadOnlyViewsTest,
                         ::testing::Values(kSnapshotViews, kVersionViews),
                         [](const auto& info) {
                             // Names the two runs by their kind instead of by an index; googletest
                             // allows no spaces or dashes in such a suffix.
                             return info.param.kind == app::ViewKind::snapshot ? "Snapshot"
                                                                               : "CloudVersion";
                         });

}  // namespace
}  // namespace velmora::commands::read_only_views_test
