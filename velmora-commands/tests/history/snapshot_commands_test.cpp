// The snapshot commands as the page calls them over the real WebSocket bridge, on closed disks
// and on disks held in the mounted-disks table without a drive.

#include <gtest/gtest.h>

#include <velmora/app/user_error.hpp>
#include <velmora/mount/mount_services.hpp>

#include "snapshot_space.hpp"
#include "state_writes.hpp"

namespace velmora::commands::snapshot_commands_test {
namespace {

using testing::Answer;
using testing::failed;

// Drives the snapshot commands through page.call and checks both the answer and what the disk
// holds afterwards. Closed disks are changed through write_files, delete_file and trash_file,
// which each store a whole new state; mounted ones are held by hold_mounted and changed in their
// live state. Where a refused call must leave no trace, the stored bytes are compared before and
// after. The snapshot clock stands at kClock until a test moves it with set_clock, so expected
// times can be written out.
const std::string kEmptySummary =
    R"({"added":{"names":[],"more":0},"modified":{"names":[],"more":0},)"
    R"("deleted":{"names":[],"more":0},"renamed":{"pairs":[],"more":0}})";
// The page receives an encoded error built from the key and the Italian text, so the expected
// value is built by the same function and not written as a plain sentence.
const std::string kUnmountFirst =
    app::i18n_error("err.smonta_prima.cestino", {}, "Smonta il disco per gestire il cestino.");

nlohmann::json disk_args(const std::string& name, const std::string& space = "local") {
    return {{"name", name}, {"space", space}};
}

nlohmann::json seq_args(const std::string& name, std::uint64_t seq,
                        const std::string& space = "local") {
    return {{"name", name}, {"space", space}, {"seq", seq}};
}

class SnapshotCommandsTest : public testing::SnapshotSpaceTest {
  protected:
    Answer create(const std::string& name, const std::string& label,
                  const std::string& space_text = "local") {
        auto args = disk_args(name, space_text);
        args["label"] = label;
        return page.call("snapshot_create", args);
    }

    // The answer's value, parsed.
    static nlohmann::ordered_json value(const Answer& answer) {
        // A failed call is recorded here and turned into a JSON null, so an error text is never
        // parsed and the test runs on. ASSERT_TRUE would not compile in a function that returns a
        // value.
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? nlohmann::ordered_json::parse(answer.text) : nullptr;
    }

    // The labels of snapshot_list, in its order.
    std::vector<std::string> listed_labels(const std::string& name,
                                           const std::string& space_text = "local") {
        std::vector<std::string> labels;
        // A failed list call gives null, which iterates as empty, so the caller then sees no
        // labels beside the recorded failure.
        for (const auto& snapshot : value(page.call("snapshot_list", disk_args(name, space_text))))
            labels.push_back(snapshot["label"]);
        return labels;
    }
};

TEST_F(SnapshotCommandsTest, ANewClosedDiskGetsItsFirstSnapshotAndListsItsStoredSummary) {
    create_disk("Disco");
    // The whole answer is compared as text, which fixes the order of its keys as well as the
    // values; 1700000000 is kClock.
    EXPECT_EQ(create("Disco", "Vacanze"),
              R"({"seq":1,"label":"Vacanze","created_at":1700000000,"auto":false,"summary":)" +
                  kEmptySummary + "}");
    write_files("Disco", {{"/a.txt", "alfa"}});
    set_clock(kClock + 1);
    // The creation answers with an empty summary even though a.txt was added since number 1. The
    // difference appears only in the list below, where number 2 has a.txt under "added", without
    // the leading slash of its path.
    EXPECT_EQ(create("Disco", "Dopo"),
              R"({"seq":2,"label":"Dopo","created_at":1700000001,"auto":false,"summary":)" +
                  kEmptySummary + "}");
    EXPECT_EQ(page.call("snapshot_list", disk_args("Disco")),
              R"([{"seq":2,"label":"Dopo","created_at":1700000001,"auto":false,"summary":)"
              R"({"added":{"names":["a.txt"],"more":0},"modified":{"names":[],"more":0},)"
              R"("deleted":{"names":[],"more":0},"renamed":{"pairs":[],"more":0}}},)"
              R"({"seq":1,"label":"Vacanze","created_at":1700000000,"auto":false,"summary":)" +
                  kEmptySummary + "}]");
}

TEST_F(SnapshotCommandsTest, AnEmptyDiskListsNoSnapshotAndDuplicatesNone) {
    create_disk("Disco");
    EXPECT_EQ(page.call("snapshot_list", disk_args("Disco")), "[]");
    // No match is the JSON null and not 0, so the page can tell it from a snapshot number.
    EXPECT_EQ(page.call("snapshot_would_duplicate", disk_args("Disco")), "null");
}

TEST_F(SnapshotCommandsTest, AnEmptyLabelIsKeptAndOneSecondKeepsTheOrderOfTaking) {
    create_disk("Disco");
    EXPECT_EQ(value(create("Disco", ""))["label"], "");
    EXPECT_EQ(value(create("Disco", "secondo"))["seq"], 2);
    set_clock(kClock + 60);
    EXPECT_EQ(value(create("Disco", "dopo"))["created_at"], kClock + 60);
    set_clock(kClock - 60);
    (void)create("Disco", "prima");
    // On a closed disk the newest time comes first and equal times keep the order of taking. The
    // times are kClock + 60, kClock, kClock and kClock - 60, so the numbers read 3, 1, 2, 4: the
    // last one taken is listed last because its clock had gone back.
    EXPECT_EQ(listed_labels("Disco"), (std::vector<std::string>{"dopo", "", "secondo", "prima"}));
}

TEST_F(SnapshotCommandsTest, TheDuplicateCheckGivesTheLargestMatchingNumberAndNullAfterAChange) {
    create_disk("Disco");
    write_files("Disco", {{"/a.txt", "alfa"}});
    (void)create("Disco", "uno");
    (void)create("Disco", "due");
    // Both snapshots hold the same single file, and the larger number of the two is answered. The
    // different labels play no part in the match.
    EXPECT_EQ(page.call("snapshot_would_duplicate", disk_args("Disco")), "2");

    write_files("Disco", {{"/b.txt", "beta"}});
    // With b.txt added, the files match neither snapshot 1 nor 2; only the snapshot taken next
    // matches again.
    EXPECT_EQ(page.call("snapshot_would_duplicate", disk_args("Disco")), "null");
    (void)create("Disco", "tre");
    EXPECT_EQ(page.call("snapshot_would_duplicate", disk_args("Disco")), "3");
}

TEST_F(SnapshotCommandsTest, AnUnknownDiskIsNeverCreated) {
    // None of the five calls below may add a disk under the name they were asked for. A catalog
    // that cannot be read counts as empty bytes here, so the comparison also works in a space
    // without any disk.
    const auto catalog = stored_catalog();
    for (const char* command : {"snapshot_list", "snapshot_would_duplicate"}) {
        EXPECT_EQ(page.call(command, disk_args("Assente")), failed("disco non trovato")) << command;
    }
    EXPECT_EQ(create("Assente", "x"), failed("disco non trovato"));
    for (const char* command : {"snapshot_delete", "snapshot_restore"}) {
        EXPECT_EQ(page.call(command, seq_args("Assente", 1)), failed("disco non trovato"))
            << command;
    }
    EXPECT_EQ(stored_catalog(), catalog);
}

TEST_F(SnapshotCommandsTest, ABadNumberFailsTheCallBeforeAnyWork) {
    create_disk("Disco");
    (void)create("Disco", "uno");
    // Snapshot 1 exists, so a command that went on with a converted number would find something to
    // delete or restore and change these bytes.
    const auto before = stored_state("Disco");
    struct Case {
        nlohmann::json seq;
        std::string reason;
    };
    // A negative number, a fraction and a text are each refused with their own reason. The text
    // "1" is not converted, although it spells the number of an existing snapshot.
    const Case cases[] = {
        {-1, "invalid value: integer, expected u64"},
        {1.5, "invalid type: floating point, expected u64"},
        {"1", "invalid type: string, expected u64"},
    };
    for (const char* command : {"snapshot_delete", "snapshot_restore"}) {
        for (const Case& bad : cases) {
            // seq_args takes a std::uint64_t, which cannot carry -1, 1.5 or a text, so the JSON
            // value is put in by hand.
            auto args = disk_args("Disco");
            args["seq"] = bad.seq;
            EXPECT_EQ(page.call(command, args),
                      failed(std::string("invalid args `seq` for command `") + command +
                             "`: " + bad.reason))
                << command << " " << bad.seq;
        }
    }
    // Equal bytes also show that the restore did not get as far as its safety snapshot, which it
    // stores even for a number that does not exist.
    EXPECT_EQ(stored_state("Disco"), before);
}

TEST_F(SnapshotCommandsTest, AMountedLocalDiskGetsItsNextNumberOnItsLiveState) {
    create_disk("Disco");
    (void)create("Disco", "chiuso");
    // The reference stays valid because the mounted-disks table owns the handle until the disk is
    // released.
    const mount::MountHandle& held = hold_mounted("Disco");
    // The mounted state was opened from the stored one, which already has number 1, so the
    // numbering goes on at 2.
    EXPECT_EQ(value(create("Disco", "montato"))["seq"], 2);
    EXPECT_EQ(listed_labels("Disco"), (std::vector<std::string>{"montato", "chiuso"}));
    EXPECT_EQ(page.call("snapshot_would_duplicate", disk_args("Disco")), "2");

    // The file is written into the live state, and the answer turning from 2 to null shows that
    // the check reads that state.
    mount::testing::write_file(*held.fs, "/nuovo.txt", "appena scritto");
    EXPECT_EQ(page.call("snapshot_would_duplicate", disk_args("Disco")), "null");
}

TEST_F(SnapshotCommandsTest, AWriterStillOpenIsAPlainCopyInProgressOffThePublicationPath) {
    create_disk("Disco");
    const mount::MountHandle& held = hold_mounted("Disco");
    // The writer is never closed, so the file counts as a copy in progress when the snapshot is
    // asked for.
    const std::uint64_t writer = mount::testing::create_writable(*held.fs, "/copia.bin");
    mount::testing::write_at(*held.fs, writer, 0, "in corso");
    // A local disk gets this plain sentence. The encoded error with its own key belongs to a
    // mounted cloud disk whose session is online.
    EXPECT_EQ(create("Disco", "x"), failed("una copia è ancora in corso su questo disco"));
    // The refusal must come before a record is added to the live state, so the mounted disk still
    // has no snapshot.
    EXPECT_TRUE(mount::snapshot_records_locked(mount::mount_handle_clone(held)).empty());
}

TEST_F(SnapshotCommandsTest, DeletingAndRestoringAreRefusedWhileTheDiskIsMounted) {
    create_disk("Disco");
    (void)create("Disco", "uno");
    (void)hold_mounted("Disco");
    for (const char* command : {"snapshot_delete", "snapshot_restore"}) {
        EXPECT_EQ(page.call(command, seq_args("Disco", 1)), failed(kUnmountFirst)) << command;
    }
    // Released, the disk is listed as a closed one. A restore that had started would show up as an
    // extra "Prima di un ripristino" label.
    release_mounted("Disco");
    EXPECT_EQ(listed_labels("Disco"), (std::vector<std::string>{"uno"}));
}

TEST_F(SnapshotCommandsTest, AnUnknownNumberIsNotFoundAndTheStoredStateStaysAsItWas) {
    create_disk("Disco");
    (void)create("Disco", "uno");
    const auto before = stored_state("Disco");
    EXPECT_EQ(page.call("snapshot_delete", seq_args("Disco", 7)), failed("snapshot non trovato"));
    EXPECT_EQ(stored_state("Disco"), before);
}

TEST_F(SnapshotCommandsTest, ADeletedSnapshotsSizePointsBecomeAutomaticAndItsOnlyDataGoes) {
    create_disk("Disco");
    write_files("Disco", {{"/a.txt", "prima versione"}});
    (void)create("Disco", "uno");
    write_files("Disco", {{"/a.txt", "seconda versione"}});
    set_clock(kClock + 1);
    (void)create("Disco", "due");
    // Writing the files may already have used the back end, so removals are counted from here and
    // only the difference matters.
    const auto removes_before = backend->calls(storage::BackendOperation::Remove);

    const auto report = value(page.call("snapshot_delete", seq_args("Disco", 1)));
    // Each written file is one chunk. The first version of a.txt is held by snapshot 1 alone,
    // while the second is used by snapshot 2 and the current files, so exactly one chunk with one
    // fragment can go.
    EXPECT_EQ(report["chunks_removed"], 1);
    EXPECT_EQ(report["fragments_removed"], 1);
    // The stored size of a chunk is not fixed by the test, so the freed bytes are only checked to
    // be above zero.
    EXPECT_GT(report["bytes_freed"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(backend->calls(storage::BackendOperation::Remove), removes_before + 1);
    EXPECT_EQ(listed_labels("Disco"), (std::vector<std::string>{"due"}));

    const auto disk = open("Disco");
    ASSERT_TRUE(disk);
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string, std::string>> points;
    for (const state::SizePoint& point : disk->size_history)
        points.emplace_back(point.at, point.seq, point.kind, point.title);
    // The point of deleted snapshot 1 stays in the history at its time kClock but loses its number
    // and title and turns "auto". Snapshot 2's point keeps 2, "manual" and "due".
    EXPECT_EQ(points,
              (decltype(points){{kClock, 0, "auto", ""}, {kClock + 1, 2, "manual", "due"}}));
}

TEST_F(SnapshotCommandsTest, DeletingASnapshotWhoseDataTheFilesStillUseFreesNothing) {
    create_disk("Disco");
    write_files("Disco", {{"/a.txt", "alfa"}, {"/b.txt", "beta"}});
    (void)create("Disco", "uno");
    const auto removes_before = backend->calls(storage::BackendOperation::Remove);
    const auto report = value(page.call("snapshot_delete", seq_args("Disco", 1)));
    // The current files still use both chunks, so only the snapshot's record goes: nothing is
    // counted as removed and the back end sees no Remove call.
    EXPECT_EQ(report["chunks_removed"], 0);
    EXPECT_EQ(report["fragments_removed"], 0);
    EXPECT_EQ(report["bytes_freed"], 0);
    EXPECT_EQ(backend->calls(storage::BackendOperation::Remove), removes_before);
    EXPECT_EQ(page.call("snapshot_list", disk_args("Disco")), "[]");
}

TEST_F(SnapshotCommandsTest, AStoreFailingInTheReleaseLeavesTheSnapshotStoredWithItsFragments) {
    create_disk("Disco");
    write_files("Disco", {{"/a.txt", "prima versione"}});
    (void)create("Disco", "uno");
    write_files("Disco", {{"/a.txt", "seconda versione"}});
    const auto before = stored_state("Disco");
    const auto removes_before = backend->calls(storage::BackendOperation::Remove);

    // Only writes to the record store are refused; the back end would still carry out a removal.
    store->refusing = true;
    const Answer refused = page.call("snapshot_delete", seq_args("Disco", 1));
    // Writes must work again before the last deletion below, which has to store its result.
    store->refusing = false;
    EXPECT_FALSE(refused.ok) << refused.text;
    EXPECT_NE(refused.text.find("scrittura rifiutata"), std::string::npos) << refused.text;
    // No fragment may go before the state without the snapshot is stored. Otherwise the stored
    // snapshot would name data that no longer exists.
    EXPECT_EQ(backend->calls(storage::BackendOperation::Remove), removes_before);
    EXPECT_EQ(stored_state("Disco"), before);
    EXPECT_EQ(listed_labels("Disco"), (std::vector<std::string>{"uno"}));
    // The repeated deletion still finds its one chunk to remove, so the failed attempt lost
    // nothing and can simply be run again.
    EXPECT_EQ(value(page.call("snapshot_delete", seq_args("Disco", 1)))["chunks_removed"], 1);
}

TEST_F(SnapshotCommandsTest, ARestoreBringsBackTheSnapshotsFilesAfterASafetySnapshot) {
    create_disk("Disco");
    write_files("Disco", {{"/a.txt", "prima versione"}, {"/b.txt", "beta"}});
    (void)create("Disco", "uno");
    // files_of gives each path with the node of its content, so a changed text under the same path
    // also makes the maps differ.
    const auto snapshotted = files_of("Disco");
    write_files("Disco", {{"/a.txt", "seconda versione"}, {"/c.txt", "gamma"}});
    delete_file("Disco", "/b.txt");
    const auto replaced = files_of("Disco");
    // If both maps were equal, a restore that did nothing would pass the checks below.
    ASSERT_NE(replaced, snapshotted);

    // The later time tells the safety snapshot from "uno" and puts it first in the list.
    set_clock(kClock + 5);
    EXPECT_EQ(page.call("snapshot_restore", seq_args("Disco", 1)), "null");
    EXPECT_EQ(files_of("Disco"), snapshotted);
    const auto listed = value(page.call("snapshot_list", disk_args("Disco")));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["label"], "Prima di un ripristino");
    EXPECT_EQ(listed[0]["seq"], 2);
    EXPECT_EQ(listed[0]["created_at"], kClock + 5);
    EXPECT_EQ(listed[1]["label"], "uno");

    // The safety snapshot holds the files it replaced.
    EXPECT_EQ(page.call("snapshot_restore", seq_args("Disco", 2)), "null");
    // Number 2 brings back the second version of a.txt together with c.txt, and b.txt is gone
    // again.
    EXPECT_EQ(files_of("Disco"), replaced);
}

TEST_F(SnapshotCommandsTest, WhatWentToTheTrashAfterTheRestorePointComesBackAfterItsRestore) {
    create_disk("Disco");
    write_files("Disco", {{"/a.txt", "alfa"}});
    (void)create("Disco", "uno");
    write_files("Disco", {{"/tardi.txt", "scritto dopo"}});
    trash_file("Disco", "/tardi.txt");

    set_clock(kClock + 5);
    EXPECT_EQ(page.call("snapshot_restore", seq_args("Disco", 1)), "null");
    // The restore replaces the files but keeps the trash, so the entry made after snapshot 1 is
    // still there.
    const auto trash = value(page.call("trash_list", disk_args("Disco")));
    // The test has to stop here on an empty trash, because the next lines read its first entry.
    ASSERT_EQ(trash.size(), 1u);
    const nlohmann::json restore{
        {"name", "Disco"}, {"space", "local"}, {"id", trash[0]["id"]}, {"replace", false}};
    EXPECT_EQ(page.call("trash_restore", restore), R"("/tardi.txt")");
    // The two files are a.txt from the snapshot and tardi.txt from the trash.
    EXPECT_EQ(files_of("Disco").size(), 2u) << "the file is whole again beside the restored one";
}

TEST_F(SnapshotCommandsTest, ARestoreOfAnUnknownNumberKeepsTheSafetySnapshotAndTheFiles) {
    create_disk("Disco");
    write_files("Disco", {{"/a.txt", "alfa"}});
    const auto files = files_of("Disco");
    EXPECT_EQ(page.call("snapshot_restore", seq_args("Disco", 9)), failed("snapshot non trovato"));
    // The safety snapshot is stored before number 9 is found to be missing, and it stays. Deleting
    // an unknown number, by contrast, leaves the stored bytes as they were.
    EXPECT_EQ(listed_labels("Disco"), (std::vector<std::string>{"Prima di un ripristino"}));
    EXPECT_EQ(files_of("Disco"), files);
}

}  // namespace
}  // namespace velmora::commands::snapshot_commands_test
