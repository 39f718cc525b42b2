/*
 * Checks the entries of open files in an FsState: how they are numbered, how their flags are set
 * and how the size of an open file is found. The tests edit the handles of a fresh state directly,
 * with no mount or runtime around it. The size needs care because other handles, and closed files
 * not yet staged, may hold newer content for the same path than the disk does.
 */
#include <gtest/gtest.h>

#include <velmora/fs/open_handles.hpp>

#include "fs_fixtures.hpp"

namespace velmora::fs::open_handles_test {
namespace {

TEST(HandleInsert, GivesDiscardedEntriesWithIdsFromOneNeverReused) {
    FsState fs = testing::new_state();
    EXPECT_EQ(handle_insert(fs, "/Thumbs.db"), 1u);
    EXPECT_EQ(handle_insert(fs, "/Thumbs.db"), 2u);
    // Erasing the newest entry must not free its id: the next insert gives 3, not 2 again.
    fs.handles.erase(2);
    EXPECT_EQ(handle_insert(fs, "/desktop.ini"), 3u);

    const OpenFile& file = fs.handles.at(1);
    EXPECT_EQ(file.path, "/Thumbs.db");
    EXPECT_EQ(file.content->bytes, (decltype(file.content->bytes){Discarded{}}));
    EXPECT_FALSE(file.modified || file.writable || file.cleaned_up);
    EXPECT_FALSE(file.declared_len || file.last_write || file.last_op || file.version);
    // Separate content objects, so a size set through one entry does not show in the other.
    EXPECT_NE(fs.handles.at(1).content, fs.handles.at(3).content);
}

TEST(HandleMarks, SetTheirFlagAndIgnoreUnknownIds) {
    FsState fs = testing::new_state();
    const std::uint64_t id = handle_insert(fs, "/a");
    mark_handle_writable(fs, id);
    mark_handle_cleaned_up(fs, id);
    mark_handle_writable(fs, 99);
    mark_handle_cleaned_up(fs, 99);
    EXPECT_TRUE(fs.handles.at(id).writable);
    EXPECT_TRUE(fs.handles.at(id).cleaned_up);
    EXPECT_FALSE(handle_is_modified(fs, id));
    fs.handles.at(id).modified = true;
    EXPECT_TRUE(handle_is_modified(fs, id));
    EXPECT_FALSE(handle_is_modified(fs, 99));
}

TEST(HandleFileSize, PrefersWhatAnotherHandleHoldsForContentInTheDisk) {
    FsState fs = testing::new_state();
    const std::uint64_t stored =
        testing::open_holding(fs, "/a", FileContent{.bytes = NotLoaded{}}, 10);
    EXPECT_EQ(handle_file_size(fs, stored), 10u);

    // The answer becomes 5000: the handle's own stored 10 gives way to the loaded content, the 70
    // does not replace it, and the 9000 belongs to /ab, which merely begins like /a.
    testing::open_holding(fs, "/a", FileContent{.bytes = Loaded{.data = {}, .size = 5000}});
    testing::open_holding(fs, "/a", FileContent{.bytes = Discarded{.size = 70}});
    testing::open_holding(fs, "/ab", FileContent{.bytes = Discarded{.size = 9000}});
    EXPECT_EQ(handle_file_size(fs, stored), 5000u);
    EXPECT_EQ(size_from_other_handles(fs, "/a"), 5000u);
    EXPECT_EQ(size_from_other_handles(fs, "/b"), std::nullopt);
    EXPECT_EQ(handle_file_size(fs, 99).error().kind(), FsError::Kind::InvalidHandle);
}

TEST(HandleFileSize, CountsAClosedFileStillWaitingToBeStaged) {
    FsState fs = testing::new_state();
    // No handle is open here, so the size can come only from the content waiting in
    // unstaged_files.
    fs.unstaged_files["/a"] =
        std::make_shared<FileContent>(FileContent{.bytes = Loaded{.data = {}, .size = 42}});
    EXPECT_EQ(size_from_other_handles(fs, "/a"), 42u);
}

}  // namespace
}  // namespace velmora::fs::open_handles_test
