/*
 * Tests the activity reports and the handling of cut-off copies on an in-memory FsState. Most
 * tests open handles through writer(), which backdates the last write, and then change handle
 * fields directly to reach the state under test. The copy tests also put nodes in the file table,
 * and check the table, the trash and the remaining handles afterwards.
 */
#include <gtest/gtest.h>

#include <velmora/fs/activity.hpp>
#include <velmora/fs/incomplete_copies.hpp>
#include <velmora/fs/writer_reports.hpp>

#include "fs_fixtures.hpp"

namespace velmora::fs::activity_test {
namespace {

using testing::seconds_ago;

// A writable handle on the path, last written `seconds` ago (never when negative).
std::uint64_t writer(FsState& fs, std::string path, int seconds) {
    // The handle starts with empty, loaded content; 0 seconds counts as a write made just now,
    // while -1 leaves last_write unset.
    const std::uint64_t id = testing::open_loaded(fs, std::move(path), "");
    OpenFile& file = fs.handles.at(id);
    file.writable = true;
    if (seconds >= 0) file.last_write = seconds_ago(seconds);
    return id;
}

TEST(ActiveWriterCount, CountsRecentWritersThenFallsBackOnTheLastChange) {
    FsState fs = testing::new_state();
    EXPECT_EQ(active_writer_count(fs), 0u);
    const std::uint64_t recent = writer(fs, "/a", 1);
    writer(fs, "/b", 1);
    writer(fs, "/c", 3);
    // The writes 1 second old count and the one 3 seconds old does not.
    EXPECT_EQ(active_writer_count(fs), 2u);

    // Closed handles stop counting although their writes are still recent, which leaves only
    // fs.last_change to answer.
    for (auto& [id, file] : fs.handles) file.cleaned_up = true;
    EXPECT_EQ(active_writer_count(fs), 0u);
    fs.last_change = seconds_ago(1);
    EXPECT_EQ(active_writer_count(fs), 1u);
    fs.last_change = seconds_ago(2);
    EXPECT_EQ(active_writer_count(fs), 0u);
    // The last change is too old by now, so this 1 comes from the reopened handle alone.
    fs.handles.at(recent).cleaned_up = false;
    EXPECT_EQ(active_writer_count(fs), 1u);
}

TEST(RecentChange, AnswersThePathWithinTheWindow) {
    FsState fs = testing::new_state();
    EXPECT_FALSE(changed_within(fs, 10, 0));
    fs.last_change = seconds_ago(3);
    fs.last_changed_path = "/docs/a.txt";
    // A change 3 seconds old is found with a window of 4; at 2 even the large third argument does
    // not stretch the window far enough.
    EXPECT_TRUE(changed_within(fs, 4, 0));
    EXPECT_FALSE(changed_within(fs, 2, 999'999'999));
    EXPECT_EQ(recent_change(fs, 4, 0), (std::pair<std::string, std::uint64_t>{"/docs/a.txt", 3}));
    EXPECT_EQ(recent_change(fs, 3, 0), std::nullopt);
}

TEST(FindUnflushedWriter, LooksForAnAnnouncedLengthNotYetWritten) {
    FsState fs = testing::new_state();
    OpenFile& file = fs.handles.at(writer(fs, "/copy.bin", 0));
    file.declared_len = 100;
    // Bytes 0-60 of the announced 100 leave a gap; adding 40 at offset 60 joins them into 0-100
    // and closes it.
    merge_dirty_ranges(file.dirty, 0, 60);
    EXPECT_TRUE(find_unflushed_writer(fs));
    merge_dirty_ranges(file.dirty, 60, 40);
    EXPECT_FALSE(find_unflushed_writer(fs));

    // The range reaches the announced end but lacks byte 0, so the length is still not fully
    // written.
    file.dirty = {{1, 100}};
    EXPECT_TRUE(find_unflushed_writer(fs));
    file.cleaned_up = true;
    EXPECT_FALSE(find_unflushed_writer(fs));
    file.cleaned_up = false;
    file.declared_len = 0;
    EXPECT_FALSE(find_unflushed_writer(fs));
}

TEST(FilesOpenForWriting, ListsIdleWritersByPathWithTheirLatestWrite) {
    FsState fs = testing::new_state();
    writer(fs, "/b.txt", 5);
    writer(fs, "/b.txt", 3);
    writer(fs, "/a.txt", -1);
    writer(fs, "/a.txt", 4);
    // This handle and the three after it are each left out for a different reason: a write too
    // recent, a noise name, a kept version, and a handle that is not writable.
    writer(fs, "/busy.txt", 1);
    writer(fs, "/~$lock.docx", 5);
    const std::uint64_t version = writer(fs, "/v.txt", 5);
    fs.handles.at(version).version = std::string(64, 'a');
    fs.handles.at(testing::open_loaded(fs, "/reader.txt", "")).last_write = seconds_ago(5);
    fs.created_paths["/b.txt"] = 1;

    // "/a.txt" has one handle that never wrote, which outweighs the write 4 seconds ago; "/b.txt"
    // takes the later of its two writes, 3 rather than 5.
    const std::vector<OpenForWriting> expected = {
        {.since_last_write = std::nullopt, .path = "/a.txt", .created_here = false},
        {.since_last_write = 3, .path = "/b.txt", .created_here = true},
    };
    EXPECT_EQ(files_open_for_writing(fs), expected);
}

TEST(FilesOpenForWriting, TakesAWriterOnceItsWriteIsTwoSecondsOld) {
    FsState fs = testing::new_state();
    const std::uint64_t id = writer(fs, "/a", 1);
    EXPECT_EQ(active_writer_count(fs), 1u);
    EXPECT_TRUE(files_open_for_writing(fs).empty());
    // Ageing the same write moves the handle from one report to the other, so the two do not
    // overlap at these ages.
    fs.handles.at(id).last_write = seconds_ago(4);
    EXPECT_EQ(active_writer_count(fs), 0u);
    ASSERT_EQ(files_open_for_writing(fs).size(), 1u);
}

TEST(OpenHandleList, ReportsEachWritingPathOnce) {
    FsState fs = testing::new_state();
    OpenFile& first = fs.handles.at(writer(fs, "/a.TXT", 1));
    first.last_op = "write";
    writer(fs, "/a.TXT", 0);
    writer(fs, "/Makefile", 0);
    writer(fs, "/idle.txt", 5);
    writer(fs, "/dir.d/name", 0);

    const std::vector<OpenHandleReport> reports = open_handle_list(fs);
    // Five handles give three reports: the two on "/a.TXT" share one and "/idle.txt" is too old.
    // Byte order puts "/Makefile" first, as 'M' sorts before 'a'.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].path, "/Makefile");
    EXPECT_EQ(reports[0].extension, "");
    EXPECT_EQ(reports[0].last_op, "?");
    EXPECT_EQ(reports[1].path, "/a.TXT");
    EXPECT_EQ(reports[1].extension, "txt");
    EXPECT_EQ(reports[1].last_op, "write");
    // The first handle's record is kept, with its 1 second, although the second handle wrote more
    // recently.
    EXPECT_EQ(reports[1].since_last_write, 1u);
    EXPECT_EQ(reports[2].extension, "");
    EXPECT_TRUE(reports[2].writable);
}

TEST(CutOffCopies, OnlyCopiesStillBeingWrittenAndNeverClosedGoToTheTrash) {
    FsState fs = testing::new_state();
    // All four exist in the file table, so what is spared later is spared for the state of its
    // handle or its creation mark, not for lack of an entry.
    for (const char* path : {"/copy.bin", "/closed.bin", "/old.txt", "/log.txt"}) {
        ASSERT_TRUE(fs.disk.fat.fat_update_node(path, {}));
    }
    for (const char* path : {"/copy.bin", "/closed.bin", "/log.txt"}) fs.created_paths[path] = 1;
    const std::uint64_t copy = writer(fs, "/copy.bin", 1);
    const std::uint64_t reader = testing::open_loaded(fs, "/copy.bin", "");
    // A second handle sharing the copy's content; it has to disappear together with the writer.
    fs.handles.at(reader).content = fs.handles.at(copy).content;
    const std::uint64_t closed = writer(fs, "/closed.bin", 1);
    writer(fs, "/old.txt", 1);
    writer(fs, "/log.txt", 5);

    const std::vector<std::uint64_t> in_progress = copies_in_progress(fs);
    // "/old.txt" is missing because it was not created here, "/log.txt" because its last write is
    // 5 seconds old.
    EXPECT_EQ(in_progress, (std::vector<std::uint64_t>{copy, closed}));
    fs.handles.at(closed).cleaned_up = true;  // its program closed it in time

    // The list still names the closed handle, so its state has to be checked again at this point.
    EXPECT_EQ(trash_cut_off_copies(fs, in_progress), std::vector<std::string>{"/copy.bin"});
    EXPECT_FALSE(fs.disk.fat.fat_entry_kind("/copy.bin"));
    ASSERT_EQ(fs.disk.trash.size(), 1u);
    EXPECT_EQ(fs.disk.trash.front().original_path, "/copy.bin");
    for (const char* kept : {"/closed.bin", "/old.txt", "/log.txt"}) {
        EXPECT_TRUE(fs.disk.fat.fat_entry_kind(kept)) << kept;
    }
    EXPECT_FALSE(fs.handles.contains(copy));
    EXPECT_FALSE(fs.handles.contains(reader));
    // Of five handles, the copy's writer and reader are gone; the creation mark of "/copy.bin"
    // stays.
    EXPECT_EQ(fs.handles.size(), 3u);
    EXPECT_TRUE(fs.created_paths.contains("/copy.bin"));
}

// At mount start no handle is open: a file never completed and with no earlier version was a
// copy a crash cut off; a rewrite with earlier versions and a complete file stay.
TEST(CutOffCopies, AtMountStartOnlyNewFilesNeverCompletedGoToTheTrash) {
    FsState fs = testing::new_state();
    ASSERT_TRUE(fs.disk.fat.fat_update_node("/copia.bin", {}));
    ASSERT_TRUE(fs.disk.fat.fat_update_node("/riscritto.db", {}));
    // Complete though empty: completion decides here, not size.
    ASSERT_TRUE(
        fs.disk.fat.fat_update_node("/finito.txt", {.chunks = {}, .size = 0, .completo = true}));
    const auto rewritten = fs.disk.fat.fat_resolve_path("/riscritto.db");
    ASSERT_TRUE(rewritten);
    // Versions are stored by inode, hence the path is resolved first; one earlier version is
    // enough to mark a rewrite.
    fs.disk.inode_versions[*rewritten] = {state::FileVersion{.node = {}, .at = 1}};

    EXPECT_EQ(trash_copies_cut_by_a_crash(fs), std::vector<std::string>{"/copia.bin"});
    EXPECT_FALSE(fs.disk.fat.fat_entry_kind("/copia.bin"));
    ASSERT_EQ(fs.disk.trash.size(), 1u);
    EXPECT_EQ(fs.disk.trash.front().original_path, "/copia.bin");
    for (const char* kept : {"/riscritto.db", "/finito.txt"}) {
        EXPECT_TRUE(fs.disk.fat.fat_entry_kind(kept)) << kept;
    }
    EXPECT_TRUE(trash_copies_cut_by_a_crash(fs).empty()) << "nothing left to settle";

    // The same unfinished file on a read-only state gives an empty result.
    FsState view = fs_state_new_read_only(testing::new_disk());
    ASSERT_TRUE(view.disk.fat.fat_update_node("/copia.bin", {}));
    EXPECT_TRUE(trash_copies_cut_by_a_crash(view).empty());
}

TEST(CutOffCopies, NoneOnAReadOnlyState) {
    FsState fs = fs_state_new_read_only(testing::new_disk());
    ASSERT_TRUE(fs.disk.fat.fat_update_node("/copy.bin", {}));
    fs.created_paths["/copy.bin"] = 1;
    const std::uint64_t copy = writer(fs, "/copy.bin", 0);
    EXPECT_TRUE(copies_in_progress(fs).empty());
    // The id is handed over directly, so the refusal does not depend on copies_in_progress having
    // returned nothing.
    EXPECT_TRUE(trash_cut_off_copies(fs, {copy}).empty());
    EXPECT_TRUE(fs.disk.fat.fat_entry_kind("/copy.bin"));
}

}  // namespace
}  // namespace velmora::fs::activity_test
