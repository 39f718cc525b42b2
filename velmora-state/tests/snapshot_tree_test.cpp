/*
 * Checks the listing of files by path, from the live file table and from a snapshot of it, and the
 * putting back of a snapshot's tree. Tables are built through path operations, and listings are
 * compared by path and node hash. A long run of changes tests the listing the table maintains
 * against a full walk, and a fixture with one incomplete file tests what an installed snapshot
 * shows.
 */
#include <gtest/gtest.h>

#include <functional>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/delta_replay.hpp>
#include <velmora/state/file_table.hpp>
#include <velmora/state/snapshot_tree.hpp>

#include "table_fixtures.hpp"

namespace velmora::state::snapshot_tree_test {
namespace {

using testing::file_node;

// Drops the inode ids, so expected listings can be written by path alone.
std::map<std::string, Hash> paths_of(const FilePathMap& files) {
    std::map<std::string, Hash> paths;
    for (const auto& [inode, entry] : files) {
        paths.emplace(entry.path, entry.node);
    }
    return paths;
}

// A node is known by the hash of its canonical encoding, so the expected hash comes from building
// an equal node again.
Hash hash_of(const FileNode& node) {
    return encode_map_canonical(node);
}

TEST(SnapshotTreeTest, EmptyTableListsNothing) {
    const FileTable table = new_file_table();
    EXPECT_TRUE(fat_file_paths(table).empty());
    EXPECT_EQ(table.tree_stats(), (TreeStats{0, 0, 0}));
}

TEST(SnapshotTreeTest, ListsFilesByRelativePathAndCountsTheTree) {
    FileTable table = new_file_table();
    ASSERT_TRUE(table.fat_update_node("top.txt", file_node({1}, 100)));
    ASSERT_TRUE(table.fat_create_at_path("a"));
    ASSERT_TRUE(table.fat_create_at_path("a/b"));
    ASSERT_TRUE(table.fat_update_node("a/b/name", file_node({2}, 20)));
    ASSERT_TRUE(table.fat_create_at_path("empty"));

    EXPECT_EQ(paths_of(fat_file_paths(table)),
              (std::map<std::string, Hash>{{"top.txt", hash_of(file_node({1}, 100))},
                                           {"a/b/name", hash_of(file_node({2}, 20))}}));
    // Folders a, a/b and empty are counted but the root is not; bytes are 100 + 20. The empty
    // folder shows up here and not in the listing.
    EXPECT_EQ(table.tree_stats(), (TreeStats{.files = 2, .folders = 3, .bytes = 120}));
}

TEST(SnapshotTreeTest, FileListedTwiceKeepsTheFirstPathFound) {
    FileTable table = new_file_table();
    ASSERT_TRUE(table.fat_create_at_path("x"));
    const InodeId y = *table.fat_create_at_path("y");
    const InodeId file = *table.fat_update_node("x/f", file_node({1}, 1));
    // Links the inode already at x/f under a second folder, so one file has two directory entries.
    // The listing is keyed by inode and can hold just one of them, and the statistics count the
    // file once.
    ASSERT_TRUE(table.fat_link_child(y, "g", {file, EntryKind::File}));

    const FilePathMap files = fat_file_paths(table);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.at(file).path, "y/g");  // the folder pushed last is walked first
    EXPECT_EQ(table.tree_stats().files, 1u);
}

TEST(SnapshotTreeTest, SnapshotListingLeavesOutUnboundFiles) {
    FileTable table = new_file_table();
    ASSERT_TRUE(table.fat_update_node("kept", file_node({1}, 1)));
    // Inode 50 has a directory entry but no node bound to it, so there is no content to list.
    ASSERT_TRUE(
        table.fat_link_child(table.root(), "ghost", {InodeId::from_number(50), EntryKind::File}));
    const Snapshot snapshot = map_digest(table);
    // Changes the live tree after the snapshot was taken: the snapshot's listing must still hold
    // the file.
    ASSERT_TRUE(table.fat_unlink_path("kept"));

    EXPECT_EQ(paths_of(snapshot_file_paths(table, snapshot)),
              (std::map<std::string, Hash>{{"kept", hash_of(file_node({1}, 1))}}));
    EXPECT_TRUE(fat_file_paths(table).empty());
}

// The listing the table keeps through its changes by path, against a walk of the same tree by
// a table that kept nothing, after each step of a run of changes.
FilePathMap walked_paths(const FileTable& table) {
    // Going through the stored form gives a table that has to walk its tree.
    return fat_file_paths(fat_from_stored(fat_to_stored(table)));
}

// Steps run in order on one table, and later ones rely on the paths earlier ones left, so adding,
// removing or moving a step can break those after it.
struct ListingStep {
    const char* what;
    std::function<void(FileTable&)> change;
};

TEST(SnapshotTreeTest, KeptListingFollowsEveryChangeAsAWalkSeesIt) {
    FileTable table = new_file_table();
    // Needed by the steps that name a folder in another case, such as docs/DEEP for Docs/deep; the
    // listing must go on showing the names as created.
    table.set_case_insensitive(true);
    // Lives outside the steps because one step takes the file out and the next links the same
    // inode back.
    InodeId trashed;
    const std::vector<ListingStep> steps = {
        {"folders and files",
         [](FileTable& t) {
             ASSERT_TRUE(t.fat_create_at_path("Docs"));
             ASSERT_TRUE(t.fat_create_at_path("Docs/deep"));
             ASSERT_TRUE(t.fat_update_node("Docs/a", file_node({1}, 1)));
             ASSERT_TRUE(t.fat_update_node("Docs/deep/b", file_node({2}, 2)));
             ASSERT_TRUE(t.fat_update_node("top", file_node({3}, 3)));
         }},
        {"a new file named through another case of its folder",
         [](FileTable& t) { ASSERT_TRUE(t.fat_update_node("docs/DEEP/c", file_node({4}, 4))); }},
        {"a file rewritten",
         [](FileTable& t) { ASSERT_TRUE(t.fat_update_node("docs/a", file_node({5}, 5))); }},
        {"a file moved to another folder",
         [](FileTable& t) { ASSERT_TRUE(t.fat_rename("top", "Docs/deep/top", false)); }},
        {"a folder renamed with its subtree",
         [](FileTable& t) { ASSERT_TRUE(t.fat_rename("docs/deep", "Docs/Inner", false)); }},
        {"a folder moved up with its subtree",
         [](FileTable& t) { ASSERT_TRUE(t.fat_rename("Docs/Inner", "Inner", false)); }},
        {"a change of case only",
         [](FileTable& t) { ASSERT_TRUE(t.fat_rename("inner/b", "Inner/B", false)); }},
        {"a file replacing another",
         [](FileTable& t) { ASSERT_TRUE(t.fat_rename("Inner/c", "Docs/a", true)); }},
        {"a file taken out",
         [&](FileTable& t) {
             // Read before the unlink, since the path no longer resolves afterwards.
             trashed = *t.fat_resolve_path("Inner/top");
             ASSERT_TRUE(t.fat_unlink_path("Inner/top"));
         }},
        {"a file linked back elsewhere",
         [&](FileTable& t) {
             // The folders restored and again do not exist yet; linking by path makes them.
             ASSERT_TRUE(t.fat_link_at_path("restored/again/top", trashed, EntryKind::File));
         }},
        {"a folder with files taken out",
         [](FileTable& t) { ASSERT_TRUE(t.fat_unlink_path("Inner")); }},
        {"a file bound to an older node",
         [](FileTable& t) {
             const InodeId a = *t.fat_resolve_path("Docs/a");
             // Inner/c has replaced the file at Docs/a, so the path now holds node {4}. Node {5},
             // written by the replaced file, is still in the table and can be bound again.
             ASSERT_TRUE(t.fat_rebind_to_node(a, hash_of(file_node({5}, 5))));
             ASSERT_TRUE(t.fat_update_node("Docs/after", file_node({6}, 6)));
         }},
        {"a file listed twice, then once again",
         [](FileTable& t) {
             const InodeId a = *t.fat_resolve_path("Docs/a");
             ASSERT_TRUE(t.fat_link_at_path("twice", a, EntryKind::File));
             ASSERT_TRUE(t.fat_unlink_path("twice"));
             // One more plain change, to see that the listing is still kept rightly after the
             // double link.
             ASSERT_TRUE(t.fat_update_node("Docs/later", file_node({7}, 7)));
         }},
    };
    for (const ListingStep& step : steps) {
        // An ASSERT inside a step returns from that step's lambda only and the loop goes on, so
        // the trace is what tells which step failed.
        SCOPED_TRACE(step.what);
        step.change(table);
        // Compared after each step, so the first mismatch points at the change that caused it.
        EXPECT_EQ(table.file_paths(), walked_paths(table));
    }
    // The two listings could agree and both be wrong, so the end result is also spelled out.
    EXPECT_EQ(paths_of(table.file_paths()),
              (std::map<std::string, Hash>{{"Docs/a", hash_of(file_node({5}, 5))},
                                           {"Docs/after", hash_of(file_node({6}, 6))},
                                           {"Docs/later", hash_of(file_node({7}, 7))},
                                           {"restored/again/top", hash_of(file_node({3}, 3))}}));
}

// Holds a table with two complete files and one still being written, whose inode is kept so that a
// test can check it is gone after the install.
class InstalledSnapshot : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(table.fat_create_at_path("docs"));
        ASSERT_TRUE(table.fat_update_node("docs/done.txt", file_node({1}, 10)));
        writing = *table.fat_update_node("docs/writing.txt", file_node({2}, 20, false));
        ASSERT_TRUE(table.fat_update_node("top.txt", file_node({3}, 30)));
    }

    FileTable table = new_file_table();
    InodeId writing;
};

TEST_F(InstalledSnapshot, HidesFilesIncompleteWhenTaken) {
    const Snapshot snapshot = map_digest(table);
    // Later work on the live table: the installed tree must not show it.
    ASSERT_TRUE(table.fat_update_node("docs/writing.txt", file_node({4}, 40)));
    ASSERT_TRUE(table.fat_update_node("later.txt", file_node({5}, 50)));
    // Read after the later work, because installing must not turn the counter back: a reused
    // number could stand for two files.
    const u128 counter = table.next_inode();
    const auto pending = table.pending_inodes();

    build_snapshot_tree(table, snapshot);
    EXPECT_EQ(paths_of(fat_file_paths(table)),
              (std::map<std::string, Hash>{{"docs/done.txt", hash_of(file_node({1}, 10))},
                                           {"top.txt", hash_of(file_node({3}, 30))}}));
    EXPECT_EQ(table.fat_list_dir("docs").value(),
              (std::vector<NamedEntry>{{"done.txt", EntryKind::File}}));
    // The incomplete file is dropped from the inode table too, not merely left out of the listing.
    EXPECT_FALSE(table.inodes().contains(writing));
    EXPECT_EQ(table.fat_resolve_path("later.txt"), std::unexpected(FatError::NotFound));
    // The live nodes stay; nothing is marked and the counter goes on.
    EXPECT_TRUE(table.nodes().contains(hash_of(file_node({5}, 50))));
    EXPECT_EQ(table.next_inode(), counter);
    EXPECT_EQ(table.pending_inodes(), pending);
}

TEST_F(InstalledSnapshot, CompleteTreeIsInstalledAsItWas) {
    // Completes the one unfinished file, so the install has nothing to hide.
    ASSERT_TRUE(table.fat_update_node("docs/writing.txt", file_node({2}, 20, true)));
    const Snapshot snapshot = map_digest(table);
    // Makes the live tree differ from the snapshot; otherwise an install that did nothing would
    // pass.
    ASSERT_TRUE(table.fat_unlink_path("top.txt"));

    build_snapshot_tree(table, snapshot);
    EXPECT_EQ(fat_file_paths(table), snapshot_file_paths(table, snapshot));
    // With nothing hidden, the inode table equals the snapshot's and the digest comes out the
    // same.
    EXPECT_EQ(table.inodes(), snapshot.inodes);
    EXPECT_EQ(map_digest(table).digest, snapshot.digest);
}

}  // namespace
}  // namespace velmora::state::snapshot_tree_test
