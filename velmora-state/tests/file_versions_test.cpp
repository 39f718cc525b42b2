/*
 * Checks the version lists that an open disk keeps per inode: how they grow and are capped, how
 * they are looked up by inode, node, path or hex name, and how a file renamed over another takes
 * on the other's list. Tests record versions straight into the disk with chosen nodes and times,
 * then read back inode_versions, removed_versioned_paths or trash. Tests that go through a path
 * first put the file in the table, because a listing needs both the path and the nodes there. The
 * others use bare inode numbers that they never link to a path.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/trash.hpp>

#include "disk_samples.hpp"
#include "table_fixtures.hpp"

namespace velmora::state::file_versions_test {
namespace {

using testing::file_node;
using testing::node_hash;

// Gives each seed its own hash by repeating one byte. No file content stands behind it, so the
// tests also use it for a node that the table does not hold.
Hash seeded(std::uint8_t seed) {
    Hash hash;
    hash.bytes.fill(seed);
    return hash;
}

// Drops the times, so that a comparison looks only at which nodes are kept and in what order.
std::vector<Hash> nodes_of(const std::vector<FileVersion>& versions) {
    std::vector<Hash> nodes;
    for (const FileVersion& version : versions) nodes.push_back(version.node);
    return nodes;
}

class FileVersionsTest : public ::testing::Test {
  protected:
    OpenDisk disk = testing::empty_disk();
    // Recording needs no table entry for the inode, so a bare number is enough here.
    InodeId inode = InodeId::from_number(7);
};

// Only the newest entry is compared with the incoming node. The repeat at 20 is dropped and the
// entry keeps its first time, 10.
TEST_F(FileVersionsTest, SameNodeInARowIsKeptOnce) {
    record_file_version(disk, inode, seeded(1), 10);
    record_file_version(disk, inode, seeded(1), 20);
    record_file_version(disk, inode, seeded(2), 30);
    record_file_version(disk, inode, seeded(1), 40);  // not in a row: kept again
    EXPECT_EQ(disk.inode_versions.at(inode),
              (std::vector<FileVersion>{{seeded(1), 10}, {seeded(2), 30}, {seeded(1), 40}}));
}

TEST_F(FileVersionsTest, HundredAndFirstVersionDropsTheOldest) {
    // Seed and time are the same number, which makes each entry recognisable; 101 still fits the
    // eight-bit counter.
    for (std::uint8_t n = 1; n <= 101; ++n) record_file_version(disk, inode, seeded(n), n);
    const auto& versions = disk.inode_versions.at(inode);
    ASSERT_EQ(versions.size(), kMaxFileVersions);
    EXPECT_EQ(versions.front(), (FileVersion{seeded(2), 2}));
    EXPECT_EQ(versions.back(), (FileVersion{seeded(101), 101}));
    // A version dropped by the cap is also gone for lookups.
    EXPECT_FALSE(inode_has_version(disk, inode, seeded(1)));
}

TEST_F(FileVersionsTest, LooksVersionsUpByInodeAndByNode) {
    record_file_version(disk, inode, seeded(1), 10);
    EXPECT_TRUE(inode_has_version(disk, inode, seeded(1)));
    EXPECT_FALSE(inode_has_version(disk, inode, seeded(2)));
    // The node is kept under inode 7, so asking under 8 fails, while the search over all inodes
    // below still finds it.
    EXPECT_FALSE(inode_has_version(disk, InodeId::from_number(8), seeded(1)));
    EXPECT_TRUE(node_in_any_versions(disk, seeded(1)));
    EXPECT_FALSE(node_in_any_versions(disk, seeded(2)));
}

TEST_F(FileVersionsTest, PathVersionsListFileNodesWithContentNewestFirst) {
    const FileNode first = file_node({1}, 100);
    const FileNode second = file_node({2}, 200);
    const InodeId file = *disk.fat.fat_update_node("docs.txt", first);
    // The table is taken through first, empty and second content so that it knows all three nodes.
    // The listing below still finds the first one after it was overwritten.
    ASSERT_TRUE(disk.fat.fat_update_node("docs.txt", FileNode{}));
    record_file_version(disk, file, node_hash(FileNode{}), 12);  // emptied: nothing to show
    ASSERT_TRUE(disk.fat.fat_update_node("docs.txt", second));
    ASSERT_TRUE(disk.fat.fat_create_at_path("folder"));
    // This node is in the table but belongs to a folder, so it must be left out for its kind and
    // not for being unknown.
    const Hash folder_node = *disk.fat.fat_inode_entry(*disk.fat.fat_resolve_path("folder"));
    record_file_version(disk, file, node_hash(first), 10);
    record_file_version(disk, file, seeded(9), 15);  // a node the table does not hold
    record_file_version(disk, file, folder_node, 17);
    record_file_version(disk, file, node_hash(second), 20);

    // Versions were recorded with times 12, 10, 15, 17 and 20. Those at 12 (empty), 15 (unknown)
    // and 17 (folder) fall away, leaving 20 before 10, each with its file size as the third field.
    EXPECT_EQ(
        versions_of_path(disk, "/docs.txt"),
        (std::vector<PathVersion>{{node_hash(second), 20, 200}, {node_hash(first), 10, 100}}));
    // A folder gives an empty list, whereas a path that does not exist gives an error.
    EXPECT_EQ(versions_of_path(disk, "folder"), std::vector<PathVersion>{});
    EXPECT_EQ(versions_of_path(disk, "missing"),
              std::unexpected(CoreError::from_fat(FatError::NotFound)));
}

TEST_F(FileVersionsTest, VersionNodeSizeNeedsAKeptFileNode) {
    const FileNode kept = file_node({1}, 123);
    const FileNode not_kept = file_node({2}, 5);
    const InodeId file = *disk.fat.fat_update_node("a", kept);
    // The second node is now in the table without a recorded version, so being in the table alone
    // must not be enough to get a size.
    ASSERT_TRUE(disk.fat.fat_update_node("a", not_kept));
    record_file_version(disk, file, node_hash(kept), 1);
    record_file_version(disk, file, seeded(9), 2);  // kept, but no such node

    const std::string kept_name = to_hex(node_hash(kept).bytes);
    EXPECT_EQ(version_node_size(disk, kept_name), 123u);
    std::string upper = kept_name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // In order: a node with no version, a version with no node, 63 digits, 65 digits, upper-case
    // digits and an empty name. Each gives no size instead of an error.
    for (const std::string& name : {to_hex(node_hash(not_kept).bytes), to_hex(seeded(9).bytes),
                                    kept_name.substr(1), kept_name + "0", upper, std::string()}) {
        EXPECT_EQ(version_node_size(disk, name), std::nullopt) << name;
    }
}

TEST_F(FileVersionsTest, RemovedPathsAreRememberedOnlyWithVersions) {
    // The inode has no versions yet, so remembering the path changes nothing.
    remember_versioned_path(disk, "no-versions", inode);
    EXPECT_TRUE(disk.removed_versioned_paths.empty());

    record_file_version(disk, inode, seeded(1), 1);
    const InodeId other = InodeId::from_number(9);
    record_file_version(disk, other, seeded(2), 1);
    remember_versioned_path(disk, "a", inode);
    remember_versioned_path(disk, "b", other);
    remember_versioned_path(disk, "a", other);  // replaces the earlier inode
    EXPECT_EQ(disk.removed_versioned_paths,
              (std::unordered_map<std::string, InodeId>{{"a", other}, {"b", other}}));

    remember_versioned_path(disk, "c", inode);
    const InodeId forgotten[] = {other};
    // Forgetting goes by inode, not by path: both "a" and "b" point at the given inode and go,
    // while "c" stays.
    forget_removed_paths(disk, forgotten);
    EXPECT_EQ(disk.removed_versioned_paths,
              (std::unordered_map<std::string, InodeId>{{"c", inode}}));
}

// Adds two inodes for the case where one file is renamed over another. The adopting inode comes
// first in the calls and the one it replaced second.
class AdoptedVersionsTest : public FileVersionsTest {
  protected:
    InodeId renamed = InodeId::from_number(20);
    InodeId replaced = InodeId::from_number(21);
};

TEST_F(AdoptedVersionsTest, RenamedFileInheritsTheReplacedVersionsFirst) {
    record_file_version(disk, replaced, seeded(1), 1);
    record_file_version(disk, replaced, seeded(2), 2);
    record_file_version(disk, renamed, seeded(2), 3);  // same node as the replaced's newest
    record_file_version(disk, renamed, seeded(3), 4);
    // Only the first entry matches in both path and inode, ignoring case and the leading slash.
    // The second has another path and the third another inode, so both must stay.
    disk.trash = {TrashEntry{1, "/Docs/Report.TXT", EntryKind::File, replaced, 5},
                  TrashEntry{2, "/docs/other.txt", EntryKind::File, replaced, 6},
                  TrashEntry{3, "/docs/report.txt", EntryKind::File, renamed, 7}};

    adopt_replaced_versions(disk, renamed, replaced, "docs/report.txt");

    // The lists 1, 2 and 2, 3 are joined with the inherited part in front. Node 2 meets itself at
    // the seam and is kept once, with the earlier time 2 instead of 3.
    EXPECT_EQ(disk.inode_versions.at(renamed),
              (std::vector<FileVersion>{{seeded(1), 1}, {seeded(2), 2}, {seeded(3), 4}}));
    // The versions are copied, so the replaced inode keeps its own list.
    EXPECT_EQ(disk.inode_versions.at(replaced).size(), 2u);
    std::vector<u128> left;
    for (const TrashEntry& entry : disk.trash) left.push_back(entry.id);
    EXPECT_EQ(left, (std::vector<u128>{2, 3}));
    EXPECT_TRUE(disk.full_state_due);
}

TEST_F(AdoptedVersionsTest, InheritedListKeepsTheNewestHundred) {
    // Sixty and sixty make 120 distinct nodes, 20 over the limit. The oldest 20 are dropped, all
    // of them inherited, so the list runs from 21 to 120.
    for (std::uint8_t n = 1; n <= 60; ++n) record_file_version(disk, replaced, seeded(n), n);
    for (std::uint8_t n = 61; n <= 120; ++n) record_file_version(disk, renamed, seeded(n), n);
    adopt_replaced_versions(disk, renamed, replaced, "x");
    const auto& versions = disk.inode_versions.at(renamed);
    ASSERT_EQ(versions.size(), kMaxFileVersions);
    EXPECT_EQ(versions.front().node, seeded(21));
    EXPECT_EQ(versions.back().node, seeded(120));
}

TEST_F(AdoptedVersionsTest, NothingHappensWithoutReplacedVersions) {
    record_file_version(disk, renamed, seeded(1), 1);
    disk.trash = {TrashEntry{1, "/x", EntryKind::File, replaced, 5}};
    // The replaced inode has no versions at this point, so even its matching trash entry must
    // stay.
    adopt_replaced_versions(disk, renamed, replaced, "x");
    // Recorded only now, so that the next call does nothing because both inodes are the same and
    // not because the list is empty.
    record_file_version(disk, replaced, seeded(2), 2);
    adopt_replaced_versions(disk, replaced, replaced, "x");  // the same inode

    EXPECT_EQ(nodes_of(disk.inode_versions.at(renamed)), std::vector<Hash>{seeded(1)});
    EXPECT_EQ(nodes_of(disk.inode_versions.at(replaced)), std::vector<Hash>{seeded(2)});
    EXPECT_EQ(disk.trash.size(), 1u);
    EXPECT_FALSE(disk.full_state_due);
}

}  // namespace
}  // namespace velmora::state::file_versions_test
