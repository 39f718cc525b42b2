/*
 * Exercises the way of a path into the trash and back, on a small tree that is built anew for each
 * test. Removing a path records a trash entry and returns its id, which restoring takes to put the
 * entry back at its old path, a renamed one, or over whatever holds the path now. Deleting takes a
 * path out of the tree without an entry. Files get different sizes, so a size read after a restore
 * tells which content came back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/state/trash.hpp>

#include "disk_samples.hpp"
#include "table_fixtures.hpp"

namespace velmora::state::trash_test {
namespace {

using testing::file_node;

CoreError fat(FatError error) {
    return CoreError::from_fat(error);
}

class TrashTest : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so tests can rely on the whole tree
    // being present.
    void SetUp() override {
        ASSERT_TRUE(disk.fat.fat_create_at_path("Docs"));
        report = *disk.fat.fat_update_node("Docs/Report.pdf", file_node({1}, 100));
        ASSERT_TRUE(disk.fat.fat_create_at_path("Docs/Old"));
        ASSERT_TRUE(disk.fat.fat_update_node("Docs/Old/notes.txt", file_node({2}, 20)));
        ASSERT_TRUE(disk.fat.fat_update_node("a.txt", file_node({3}, 30)));
    }

    [[nodiscard]] bool resolves(std::string_view path) const {
        return disk.fat.fat_resolve_path(path).has_value();
    }

    OpenDisk disk = testing::empty_disk();
    InodeId report;
};

TEST_F(TrashTest, RemovedFileKeepsItsStoredSpellingAndInode) {
    disk.fat.set_case_insensitive(true);
    // The lookup ignores case, but the entry must record the path as the tree spells it, with a
    // leading slash. The inode stays in the table after the path is gone.
    const auto id = fat_remove_path(disk, "docs/REPORT.PDF", 1234);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 1u);
    EXPECT_EQ(disk.trash,
              (std::vector<TrashEntry>{{1, "/Docs/Report.pdf", EntryKind::File, report, 1234}}));
    EXPECT_FALSE(resolves("Docs/Report.pdf"));
    EXPECT_TRUE(disk.fat.fat_inode_entry(report));
}

TEST_F(TrashTest, NextIdIsOneAboveTheLargest) {
    disk.trash = {TrashEntry{1, "/x", EntryKind::File, InodeId::from_number(50), 0},
                  TrashEntry{5, "/y", EntryKind::File, InodeId::from_number(51), 0}};
    // The result is 6, neither the unused id 2 nor the entry count plus one, which would be 3.
    EXPECT_EQ(fat_remove_path(disk, "a.txt", 0), u128{6});
}

TEST_F(TrashTest, RemovalsRememberVersionedPaths) {
    // Gives the report a recorded version and leaves a.txt without one, so only the report's path
    // may be remembered. It is kept as the caller wrote it, without the leading slash a trash
    // entry has.
    record_file_version(disk, report, Hash{}, 1);
    // Taken before the delete, because the path no longer resolves afterwards.
    const InodeId plain = *disk.fat.fat_resolve_path("a.txt");
    ASSERT_TRUE(fat_remove_path(disk, "Docs/Report.pdf", 1));
    ASSERT_TRUE(fat_delete_path(disk, "a.txt"));
    EXPECT_EQ(disk.removed_versioned_paths,
              (std::unordered_map<std::string, InodeId>{{"Docs/Report.pdf", report}}));
    EXPECT_FALSE(resolves("a.txt"));
    EXPECT_TRUE(disk.fat.fat_inode_entry(plain));
    EXPECT_EQ(disk.trash.size(), 1u);  // the delete made no entry
}

TEST_F(TrashTest, PathsThatCannotBeRemovedChangeNothing) {
    const FileTable before = disk.fat;
    // Three ways to fail: a name that does not exist, the root itself, and a path that runs
    // through a file.
    EXPECT_EQ(fat_remove_path(disk, "missing", 1), std::unexpected(fat(FatError::NotFound)));
    EXPECT_EQ(fat_remove_path(disk, "/", 1), std::unexpected(fat(FatError::InvalidPath)));
    EXPECT_EQ(fat_delete_path(disk, "a.txt/x"), std::unexpected(fat(FatError::NotAFolder)));
    EXPECT_TRUE(disk.trash.empty());
    EXPECT_EQ(disk.fat.inodes(), before.inodes());
}

TEST_F(TrashTest, RestoredFileReturnsToItsFreePath) {
    const u128 id = *fat_remove_path(disk, "Docs/Report.pdf", 1);
    EXPECT_EQ(restore_trash_entry(disk, id, false), "/Docs/Report.pdf");
    EXPECT_EQ(disk.fat.fat_resolve_path("Docs/Report.pdf"), report);
    EXPECT_TRUE(disk.trash.empty());
}

TEST_F(TrashTest, RestoredFolderComesBackWholeWithItsParents) {
    const u128 folder = *fat_remove_path(disk, "Docs/Old", 1);
    // Deletes the parent, with the report in it, after the subfolder is already in the trash. The
    // restore therefore has to make Docs again to have a place for Old.
    ASSERT_TRUE(fat_delete_path(disk, "Docs"));
    EXPECT_EQ(restore_trash_entry(disk, folder, false), "/Docs/Old");
    EXPECT_EQ(disk.fat.fat_entry_kind("Docs/Old/notes.txt"), (EntryInfo{EntryKind::File, 20}));
    EXPECT_FALSE(resolves("Docs/Report.pdf"));  // the parent came back as a new folder
}

TEST_F(TrashTest, TakenPathGetsRestoredNamesInTurn) {
    // Leaves three files that claim one path: 30 bytes in the first entry, 40 in the second, and
    // 50 live in the tree.
    const u128 first = *fat_remove_path(disk, "a.txt", 1);
    ASSERT_TRUE(disk.fat.fat_update_node("a.txt", file_node({4}, 40)));
    const u128 second = *fat_remove_path(disk, "a.txt", 2);
    ASSERT_TRUE(disk.fat.fat_update_node("a.txt", file_node({5}, 50)));

    EXPECT_EQ(restore_trash_entry(disk, first, false), "/a (ripristinato).txt");
    // Both a.txt and the first restored name are taken by now, so the number 2 is added; the
    // suffix goes before the extension.
    EXPECT_EQ(restore_trash_entry(disk, second, false), "/a (ripristinato 2).txt");
    EXPECT_EQ(disk.fat.fat_entry_kind("a (ripristinato).txt"), (EntryInfo{EntryKind::File, 30}));
    EXPECT_EQ(disk.fat.fat_entry_kind("a (ripristinato 2).txt"), (EntryInfo{EntryKind::File, 40}));
    EXPECT_EQ(disk.fat.fat_entry_kind("a.txt"), (EntryInfo{EntryKind::File, 50}));
}

TEST_F(TrashTest, ReplaceTakesThePathOver) {
    const u128 id = *fat_remove_path(disk, "a.txt", 1);
    ASSERT_TRUE(disk.fat.fat_update_node("a.txt", file_node({4}, 40)));
    EXPECT_EQ(restore_trash_entry(disk, id, true), "/a.txt");
    EXPECT_EQ(disk.fat.fat_entry_kind("a.txt"), (EntryInfo{EntryKind::File, 30}));
    // Docs and a.txt alone: the 40-byte file was replaced, not kept under another name.
    EXPECT_EQ(disk.fat.fat_list_dir("/")->size(), 2u);
}

TEST_F(TrashTest, FailedRestoreKeepsTheEntry) {
    // The trash is still empty, so id 9 matches no entry.
    EXPECT_EQ(restore_trash_entry(disk, 9, false),
              std::unexpected(CoreError(CoreError::Kind::TrashEntryNotFound)));

    const u128 id = *fat_remove_path(disk, "Docs/Old", 1);
    ASSERT_TRUE(fat_delete_path(disk, "Docs"));
    ASSERT_TRUE(
        disk.fat.fat_update_node("Docs", file_node({6}, 6)));  // a file where the folder was
    // The parent cannot be made again while a file holds its name. The entry must survive the
    // failure, or the removed folder would be lost.
    EXPECT_EQ(restore_trash_entry(disk, id, false), std::unexpected(fat(FatError::NotAFolder)));
    EXPECT_EQ(disk.trash.size(), 1u);
}

// A restore point from before the removal gives the tree back as it was then; what went to the
// trash since stays whole there and comes back from it.
TEST_F(TrashTest, WhatWentToTheTrashAfterARestorePointSurvivesItsRestore) {
    // Taken before Nuova and tardi.txt exist, so the restored tree knows neither of them.
    const Snapshot before = map_digest(disk.fat);
    ASSERT_TRUE(disk.fat.fat_create_at_path("Nuova"));
    ASSERT_TRUE(disk.fat.fat_update_node("Nuova/dentro.txt", file_node({4}, 40)));
    const auto folder = fat_remove_path(disk, "Nuova", 10);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(disk.fat.fat_update_node("tardi.txt", file_node({5}, 50)));
    const auto file = fat_remove_path(disk, "tardi.txt", 11);
    ASSERT_TRUE(file);

    // Rolls back the tree but not the trash: the ids obtained above must still work, and the
    // folder must still have its file.
    restore_snapshot_tree(disk, before);
    EXPECT_FALSE(resolves("Nuova"));
    ASSERT_TRUE(restore_trash_entry(disk, *folder, false));
    ASSERT_TRUE(restore_trash_entry(disk, *file, false));
    EXPECT_EQ(disk.fat.fat_entry_kind("Nuova/dentro.txt"),
              (EntryInfo{.kind = EntryKind::File, .size = 40}));
    EXPECT_EQ(disk.fat.fat_entry_kind("tardi.txt"),
              (EntryInfo{.kind = EntryKind::File, .size = 50}));
    EXPECT_TRUE(resolves("Docs/Old/notes.txt"));
}

TEST_F(TrashTest, TechnicalEntriesByCategory) {
    // The ~$ prefix alone marks this file as technical: it has content and its path stays free.
    ASSERT_TRUE(disk.fat.fat_update_node("Docs/~$Report.docx", file_node({7}, 7)));
    ASSERT_TRUE(disk.fat.fat_update_node("empty.txt", file_node({}, 0)));
    const u128 noise = *fat_remove_path(disk, "Docs/~$Report.docx", 1);
    const u128 empty = *fat_remove_path(disk, "empty.txt", 1);
    const u128 reused = *fat_remove_path(disk, "a.txt", 1);
    ASSERT_TRUE(disk.fat.fat_update_node("a.txt", file_node({8}, 8)));
    ASSERT_TRUE(fat_remove_path(disk, "Docs/Report.pdf", 1));  // content, path free: left out
    const u128 folder = *fat_remove_path(disk, "Docs/Old", 1);
    ASSERT_TRUE(disk.fat.fat_create_at_path("Docs/Old"));

    // The ids run from 1 to 5 in order of removal and the result keeps that order, leaving out 4,
    // the report.
    EXPECT_EQ(trash_technical_entries(disk),
              (std::vector<TechnicalTrashEntry>{{noise, TrashCategory::TechnicalFile},
                                                {empty, TrashCategory::EmptyFile},
                                                {reused, TrashCategory::PathInUse},
                                                {folder, TrashCategory::PathInUse}}));
}

}  // namespace
}  // namespace velmora::state::trash_test
