/*
 * Checks how two file tables are compared into a summary of added, modified, deleted and renamed
 * paths. Each test builds small tables keyed by inode number, with a one-byte seed in place of
 * real content, and passes an earlier and a later one to diff_file_tables. An inode found in both
 * tables under different paths is a rename, not a deletion plus an addition.
 */
#include <gtest/gtest.h>

#include <velmora/state/change_summary.hpp>

namespace velmora::state::change_summary_test {
namespace {

// Equal seeds give equal hashes, so a seed that differs between two trees means changed content.
Hash node(std::uint8_t seed) {
    Hash hash;
    hash.bytes.fill(seed);
    return hash;
}

FilePathMap tree(std::initializer_list<std::tuple<unsigned, const char*, std::uint8_t>> files) {
    FilePathMap map;
    for (const auto& [inode, path, seed] : files) {
        map.emplace(InodeId::from_number(inode), FilePathEntry{path, node(seed)});
    }
    return map;
}

TEST(ChangeSummaryTest, IdenticalTreesGiveAnEmptySummary) {
    const FilePathMap same = tree({{2, "a", 1}, {3, "b", 2}});
    const VersionSummary summary = diff_file_tables(same, same);
    EXPECT_TRUE(summary_is_empty(summary));
    EXPECT_TRUE(summary_is_empty(diff_file_tables({}, {})));
}

TEST(ChangeSummaryTest, EachKindOfChangeLandsInItsGroup) {
    const FilePathMap before = tree({{2, "kept", 1},
                                     {3, "edited", 2},
                                     {4, "gone", 3},
                                     {5, "moved", 4},
                                     {6, "moved-and-edited", 5}});
    // Inode 3 keeps its path but goes from seed 2 to 9, so it is modified. Inode 5 keeps seed 4
    // under a new path, a plain rename. Inode 6 changes both and appears only among the renames,
    // with its flag true.
    const FilePathMap after = tree({{2, "kept", 1},
                                    {3, "edited", 9},
                                    {5, "dir/moved", 4},
                                    {6, "renamed", 8},
                                    {7, "fresh", 6}});
    const VersionSummary summary = diff_file_tables(before, after);
    EXPECT_EQ(summary.added, (ChangeGroup{{"fresh"}, 0}));
    EXPECT_EQ(summary.modified, (ChangeGroup{{"edited"}, 0}));
    EXPECT_EQ(summary.deleted, (ChangeGroup{{"gone"}, 0}));
    EXPECT_EQ(
        summary.renamed,
        (RenameGroup{{{"moved", "dir/moved", false}, {"moved-and-edited", "renamed", true}}, 0}));
}

TEST(ChangeSummaryTest, GroupsListThreePathsInByteOrderAndCountTheRest) {
    const FilePathMap after =
        tree({{2, "e", 1}, {3, "b", 1}, {4, "d", 1}, {5, "a", 1}, {6, "c", 1}});
    const VersionSummary added = diff_file_tables({}, after);
    EXPECT_EQ(added.added, (ChangeGroup{{"a", "b", "c"}, 2}));
    const VersionSummary deleted = diff_file_tables(after, {});
    EXPECT_EQ(deleted.deleted, (ChangeGroup{{"a", "b", "c"}, 2}));
    VersionSummary counted_only;
    // A count without any listed path is still a change.
    counted_only.added.more = 1;
    EXPECT_FALSE(summary_is_empty(counted_only));

    const FilePathMap renamed =
        tree({{2, "z/e", 1}, {3, "z/b", 1}, {4, "z/d", 1}, {5, "z/a", 1}, {6, "z/c", 1}});
    const RenameGroup renames = diff_file_tables(after, renamed).renamed;
    ASSERT_EQ(renames.pairs.size(), 3u);
    EXPECT_EQ(renames.pairs[0], (RenamePair{"a", "z/a", false}));
    EXPECT_EQ(renames.more, 2u);
}

}  // namespace
}  // namespace velmora::state::change_summary_test
