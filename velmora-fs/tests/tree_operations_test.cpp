/*
 * Exercises making folders, renaming and removing, and what each must do to the rest of the state:
 * open handles, path times, created marks, trash and noise counters. Tests that only change the
 * tree work on a bare FsState; those that also write and close files go through MountedDisk and
 * change the tree inside with_state. There the order matters: files are opened or written first,
 * then moved or removed, then closed, since closing is the moment when content could be stored
 * under the wrong path.
 */
#include <gtest/gtest.h>

#include <velmora/fs/file_time.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/path_lookup.hpp>
#include <velmora/fs/tree_operations.hpp>
#include <velmora/fs/versions_path.hpp>
#include <velmora/state/trash.hpp>

#include "fs_fixtures.hpp"
#include "mounted_disk.hpp"

namespace velmora::fs::tree_operations_test {
namespace {

using testing::MountedDisk;

std::string outcome(const FsResult<void>& result) {
    return result ? "ok" : fs_error_text(result.error());
}

// Stores the node straight in the table, past the checks of the file operations, so it leaves no
// created mark and works on a read-only state too. A size without chunks is enough because files
// given one are not read back. A failed ASSERT leaves only this helper, not the test that called
// it.
void put_file(FsState& fs, const std::string& path, std::uint64_t size) {
    ASSERT_TRUE(fs.disk.fat.fat_update_node(path, {.chunks = {}, .size = size, .completo = true}))
        << path;
}

TEST(FsMkdir, RefusesAndFailsBeforeTouchingTheDisk) {
    FsState fs = testing::new_state();
    ASSERT_EQ(outcome(fs_mkdir(fs, "/docs")), "ok");
    EXPECT_EQ(outcome(fs_mkdir(fs, "/docs")), "core: fat: esiste già");
    EXPECT_EQ(outcome(fs_mkdir(fs, "/missing/sub")), "core: fat: non trovato");
    EXPECT_EQ(outcome(fs_mkdir(fs, std::string(kVersionsFolderPath))), "percorso in sola lettura");
    EXPECT_EQ(outcome(fs_mkdir(fs, std::string(kVersionsFolderPath) + "/ab")),
              "percorso in sola lettura");
    EXPECT_EQ(outcome(fs_mkdir(fs, "/System Volume Information")), "percorso di sistema rifiutato");
    // Neither the refusals nor the one folder that was made leave a time or a created mark.
    EXPECT_TRUE(fs.path_times.empty());
    EXPECT_TRUE(fs.created_paths.empty());
    EXPECT_EQ(fs.disk.fat.fat_entry_kind("/docs")->kind, state::EntryKind::Folder);

    FsState view = fs_state_new_read_only(testing::new_disk());
    // The same path was refused as a system path above; in a read-only state that answer comes
    // first.
    EXPECT_EQ(outcome(fs_mkdir(view, "/System Volume Information")), "percorso in sola lettura");
}

TEST(FsRename, MovesOpenFilesTimesAndMarksBelowTheOldPath) {
    MountedDisk mounted(testing::new_state());
    mounted.with_state([](FsState& fs) {
        ASSERT_TRUE(fs_mkdir(fs, "/a"));
        ASSERT_TRUE(fs_mkdir(fs, "/ab"));
        put_file(fs, "/a/x.txt", 0);
        put_file(fs, "/ab/y", 0);
    });
    // Opened in another spelling than the stored one, the handle must still be found when /a
    // moves.
    const std::uint64_t inside = *mounted.open("/A/X.TXT");
    const std::uint64_t beside = *mounted.open("/ab/y");
    mounted.with_state([](FsState& fs) {
        // /ab/y shares the letters of /a but is not below it, so it must stay. The 9 at /b is a
        // leftover that the time moving in from /a has to replace.
        fs.path_times = {{"/a", 1}, {"/a/x.txt", 2}, {"/ab/y", 3}, {"/b", 9}};
        fs.created_paths = {{"/a/x.txt", 5}, {"/ab/y", 6}};
        ASSERT_TRUE(fs_rename(fs, "/a", "/b", false));
        EXPECT_EQ(fs.path_times, (PathMap{{"/ab/y", 3}, {"/b", 1}, {"/b/x.txt", 2}}));
        EXPECT_EQ(fs.created_paths, (PathMap{{"/ab/y", 6}, {"/b/x.txt", 5}}));
    });
    EXPECT_EQ(mounted.with_state([&](FsState& fs) { return fs.handles.at(inside).path; }),
              "/b/x.txt");
    EXPECT_EQ(mounted.with_state([&](FsState& fs) { return fs.handles.at(beside).path; }), "/ab/y");

    // The handle was opened under the old path; its content must now be stored under the new one.
    ASSERT_TRUE(mounted.write(inside, 0, "after the move"));
    ASSERT_TRUE(mounted.close(inside));
    const std::uint64_t moved = *mounted.open("/b/x.txt");
    EXPECT_EQ(mounted.read_text(moved), "after the move");
}

TEST(FsRename, AFileKeepsItsHandlesUnderEverySpelling) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t first = *mounted.create("/Report.docx");
    const std::uint64_t second = *mounted.open("/report.DOCX");
    ASSERT_TRUE(mounted.write(first, 0, "draft"));
    // A third spelling, matching neither handle's own, so both are found only if case is ignored.
    ASSERT_TRUE(mounted.with_state(
        [](FsState& fs) { return fs_rename(fs, "/REPORT.docx", "/final.docx", false); }));
    mounted.with_state([&](FsState& fs) {
        EXPECT_EQ(fs.handles.at(first).path, "/final.docx");
        EXPECT_EQ(fs.handles.at(second).path, "/final.docx");
    });
    // The handle that wrote nothing closes first, and the draft must survive until its writer
    // closes.
    ASSERT_TRUE(mounted.close(second));
    ASSERT_TRUE(mounted.close(first));
    EXPECT_EQ(mounted.read_text(*mounted.open("/final.docx")), "draft");
    EXPECT_FALSE(mounted.open("/Report.docx"));
}

// Programs often save this way: they write a temporary file and rename it over the document, while
// the old document may still be open with changes of its own.
TEST(FsRename, AReplacedFilesHandlesNoLongerWriteBack) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t target = *mounted.create("/doc.txt");
    ASSERT_TRUE(mounted.write(target, 0, "old unsaved"));
    const std::uint64_t saved = *mounted.create("/~save.tmp");
    ASSERT_TRUE(mounted.write(saved, 0, "new"));
    ASSERT_TRUE(mounted.close(saved));
    ASSERT_TRUE(mounted.with_state(
        [](FsState& fs) { return fs_rename(fs, "/~save.tmp", "/doc.txt", true); }));
    // False is a successful close that stages nothing. Were the old content staged here, it would
    // overwrite the file that took its path.
    EXPECT_EQ(mounted.close(target), false);
    EXPECT_EQ(mounted.read_text(*mounted.open("/doc.txt")), "new");
}

TEST(FsRename, RefusesTheVersionsFolderAndKeepsEverythingOnFailure) {
    FsState fs = testing::new_state();
    put_file(fs, "/f", 0);
    fs.path_times["/f"] = 4;
    // 64 hex digits make a well-formed version folder, so the refusal does not come from a
    // malformed name.
    const std::string inside = std::string(kVersionsFolderPath) + "/" + std::string(64, 'a');
    EXPECT_EQ(outcome(fs_rename(fs, "/f", inside + "/f", false)), "percorso in sola lettura");
    EXPECT_EQ(outcome(fs_rename(fs, inside + "/f", "/g", false)), "percorso in sola lettura");
    EXPECT_EQ(outcome(fs_rename(fs, "/missing", "/g", false)), "core: fat: non trovato");
    EXPECT_TRUE(fs.disk.fat.fat_entry_kind("/f"));
    EXPECT_EQ(fs.path_times, (PathMap{{"/f", 4}}));
    FsState view = fs_state_new_read_only(testing::new_disk());
    // No /f was put in this state, so the answer shows that read-only is checked before the path
    // is looked up.
    EXPECT_EQ(outcome(fs_rename(view, "/f", "/g", false)), "percorso in sola lettura");
}

struct RemovalCase {
    const char* name;
    const char* path;
    std::uint64_t size;
    // Age of the created mark in seconds; none leaves the file without a mark, as one not created
    // in this session.
    std::optional<std::uint64_t> created_seconds_ago;
    bool outright;
    // The FsState counter that must reach 1. It is null for files that go to the trash, so it may
    // be followed only when outright is true.
    std::uint64_t FsState::*counter;
};

class FileRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(FileRemoval, GoesToTheTrashUnlessItIsNoise) {
    FsState fs = testing::new_state();
    put_file(fs, GetParam().path, GetParam().size);
    if (GetParam().created_seconds_ago) {
        // Marks hold Unix seconds, so an age is turned into a moment by counting back from now.
        fs.created_paths[GetParam().path] = unix_seconds_now() - *GetParam().created_seconds_ago;
    }
    ASSERT_EQ(outcome(fs_remove(fs, GetParam().path)), "ok");
    EXPECT_FALSE(fs.disk.fat.fat_entry_kind(GetParam().path));
    EXPECT_EQ(fs.disk.trash.empty(), GetParam().outright);
    // The mark must go in both outcomes, or a later file at the same path would inherit its age.
    EXPECT_FALSE(fs.created_paths.contains(GetParam().path));
    if (GetParam().outright) {
        EXPECT_EQ(fs.*GetParam().counter, 1u);
        EXPECT_EQ(fs.noise_removed_names, std::vector<std::string>{GetParam().path});
    } else {
        EXPECT_TRUE(fs.noise_removed_names.empty());
    }
}

// The first case is young as well as named like noise, and the name is what gets counted. The two
// aged temporaries lie on either side of the limit, 540 seconds being removed outright and 660
// going to the trash, with room for a slow run. Without a mark a temporary goes to the trash, and
// so does an ordinary file however fresh it is.
INSTANTIATE_TEST_SUITE_P(Table, FileRemoval,
                         ::testing::Values(RemovalCase{"noise_name_wins", "/~tmp1234.TMP", 10, 300,
                                                       true, &FsState::noise_removed_by_name},
                                           RemovalCase{"old_temporary_goes_to_trash", "/report.tmp",
                                                       10, 660, false, nullptr},
                                           RemovalCase{"fresh_temporary", "/report.tmp", 10, 540,
                                                       true, &FsState::noise_removed_short_lived},
                                           RemovalCase{"temporary_not_created_here", "/report.tmp",
                                                       10, std::nullopt, false, nullptr},
                                           RemovalCase{"empty_file", "/empty.txt", 0, std::nullopt,
                                                       true, &FsState::noise_removed_empty},
                                           RemovalCase{"ordinary_file", "/notes.txt", 10, 5, false,
                                                       nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FsRemove, OpenHandlesKeepTheRemovedContentAndNothingOfItReachesTheDisk) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t created = *mounted.create("/f");
    ASSERT_TRUE(mounted.write(created, 0, "stored"));
    ASSERT_TRUE(mounted.close(created));
    const std::uint64_t held = *mounted.open("/f");
    const std::uint64_t remover = *mounted.open("/f");
    mounted.with_state([&](FsState& fs) {
        fs.handles.at(remover).cleaned_up = true;
        // The contents are kept before the removal, while the path still leads to the stored node.
        // run() does not take the mutex, so it can be called here; the other operations of
        // MountedDisk would lock it a second time.
        ASSERT_EQ(outcome(mounted.run(fs_keep_open_contents(fs, "/f"))), "ok");
        ASSERT_EQ(outcome(fs_remove(fs, "/f")), "ok");
    });
    ASSERT_TRUE(mounted.close(remover));

    // Offset 6 is the end of "stored", so the write continues the kept content, 6 + 10 = 16 bytes
    // in all.
    ASSERT_TRUE(mounted.write(held, 6, " then more"));
    EXPECT_EQ(mounted.read_text(held), "stored then more");
    // The entry is asked for by handle, as the path no longer leads to this file.
    const auto entry = mounted.with_state([&](FsState& fs) { return handle_entry(fs, held); });
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, 16u);
    EXPECT_FALSE(entry->is_dir);
    EXPECT_EQ(mounted.flush(held), false) << "nothing of it is staged";

    const std::uint64_t again = *mounted.create("/f");
    EXPECT_EQ(mounted.with_state([&](FsState& fs) { return handle_file_size(fs, again); }), 0u)
        << "the new file at the path shows nothing of the removed one";
    // The removed file's handle closes while a new file stands at its path, the moment when its 16
    // bytes could land there. The size 0 below shows that they did not.
    ASSERT_TRUE(mounted.close(held));
    ASSERT_TRUE(mounted.close(again));
    EXPECT_EQ(
        mounted.with_state([](FsState& fs) { return fs.disk.fat.fat_entry_kind("/f")->size; }), 0u);
}

// As files these would be candidates for outright removal, one for being empty and the others for
// their names. A folder can hold files worth keeping, so none of that applies to it.
TEST(FsRemove, PutsFoldersInTheTrashWholeWhateverTheirName) {
    FsState fs = testing::new_state();
    for (const char* folder : {"/empty", "/~$owner.docx", "/download.part"}) {
        ASSERT_TRUE(fs_mkdir(fs, folder));
        const std::string inside = std::string(folder) + "/inside.txt";
        if (std::string_view(folder) != "/empty") put_file(fs, inside, 10);
        ASSERT_EQ(outcome(fs_remove(fs, folder)), "ok") << folder;
        ASSERT_FALSE(fs.disk.trash.empty());
        EXPECT_EQ(fs.disk.trash.back().original_path, folder);
        EXPECT_EQ(fs.disk.trash.back().kind, state::EntryKind::Folder);
    }
    EXPECT_EQ(fs.disk.trash.size(), 3u);
    EXPECT_TRUE(fs.noise_removed_names.empty());
    // The last entry is /download.part; restoring it shows that the file inside went to the trash
    // with its folder.
    ASSERT_TRUE(state::restore_trash_entry(fs.disk, fs.disk.trash.back().id, false));
    EXPECT_EQ(fs.disk.fat.fat_entry_kind("/download.part/inside.txt")->size, 10u);
}

TEST(FsRemove, KeepsTheLast32NoiseNames) {
    FsState fs = testing::new_state();
    // One removal more than the list holds: /~$lock0 drops off the front, while the counter still
    // counts all 33.
    for (int i = 0; i < 33; ++i) {
        const std::string path = "/~$lock" + std::to_string(i);
        put_file(fs, path, 1);
        ASSERT_TRUE(fs_remove(fs, path));
    }
    ASSERT_EQ(fs.noise_removed_names.size(), 32u);
    EXPECT_EQ(fs.noise_removed_names.front(), "/~$lock1");
    EXPECT_EQ(fs.noise_removed_names.back(), "/~$lock32");
    EXPECT_EQ(fs.noise_removed_by_name, 33u);
}

TEST(FsRemove, ClearsTheCreatedMarksAtAndBelowThePath) {
    FsState fs = testing::new_state();
    ASSERT_TRUE(fs_mkdir(fs, "/d"));
    put_file(fs, "/d/e", 5);
    // /dx begins like /d without being below it, so its mark must survive.
    fs.created_paths = {{"/d", 1}, {"/d/e", 1}, {"/dx", 1}};
    fs.path_times = {{"/d/e", 7}};
    ASSERT_TRUE(fs_remove(fs, "/d"));
    EXPECT_EQ(fs.created_paths, (PathMap{{"/dx", 1}}));
    // Unlike the created marks, the time of a removed path stays.
    EXPECT_EQ(fs.path_times, (PathMap{{"/d/e", 7}}));
}

TEST(FsRemove, RefusesAndFailsWithoutChanges) {
    FsState fs = testing::new_state();
    EXPECT_EQ(outcome(fs_remove(fs, std::string(kVersionsFolderPath))), "percorso in sola lettura");
    EXPECT_EQ(outcome(fs_remove(fs, "/missing.txt")), "core: fat: non trovato");
    // The name alone would count as noise, but the counter below stays at 0 because nothing was
    // removed.
    EXPECT_EQ(outcome(fs_remove(fs, "/~$missing.docx")), "core: fat: non trovato");
    EXPECT_EQ(fs.noise_removed_by_name, 0u);
    FsState view = fs_state_new_read_only(testing::new_disk());
    // The file exists, so the refusal can come only from the state being read-only.
    put_file(view, "/f", 3);
    EXPECT_EQ(outcome(fs_remove(view, "/f")), "percorso in sola lettura");
    EXPECT_TRUE(view.disk.fat.fat_entry_kind("/f"));
}

}  // namespace
}  // namespace velmora::fs::tree_operations_test
