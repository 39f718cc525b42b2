/*
 * Checks the conversion of state in the V1 layout to the current one. The first test runs
 * fat_from_v1 on a small hand-built tree, the second runs disk_state_from_v1 on a V1 copy of a
 * sample state. Both compare the whole result, so a field that is dropped or altered on the way
 * shows up.
 */
#include <gtest/gtest.h>

#include <velmora/state/disk_state_v1.hpp>

#include "state_samples.hpp"
#include "table_fixtures.hpp"

namespace velmora::state::disk_state_v1_test {
namespace {

using testing::chunk;
using testing::hash_of;
using testing::sample_disk_state;

TEST(DiskStateV1Test, FilesBecomeCompleteUnderTheirStoredKeys) {
    const Folder root{{{"a", DirEntry{InodeId::from_number(2), EntryKind::File}},
                       {"e", DirEntry{InodeId::from_number(3), EntryKind::File}}}};
    FatStateV1 old{.nodes = {{hash_of(0x0A), root},
                             {hash_of(0x0B), FileNodeV1{{chunk(1), chunk(2)}, 70}},
                             {hash_of(0x0C), FileNodeV1{{}, 0}}},
                   .inodes = {{InodeId::root(), hash_of(0x0A)},
                              {InodeId::from_number(2), hash_of(0x0B)},
                              {InodeId::from_number(3), hash_of(0x0C)}},
                   .root = InodeId::root(),
                   .last_inode = 3};
    // Copied before the call below, because old is moved from there and can't be relied on for the
    // comparison afterwards.
    const InodeMap inodes = old.inodes;

    const FatState converted = fat_from_v1(std::move(old));

    // The files gain a completo flag, yet the expected keys are those of the old map: the
    // conversion must not rehash nodes, or the inode bindings would point at nothing. The empty
    // file counts as complete too.
    const NodeMap expected{
        {hash_of(0x0A), root},
        {hash_of(0x0B), FileNode{.chunks = {chunk(1), chunk(2)}, .size = 70, .completo = true}},
        {hash_of(0x0C), FileNode{.chunks = {}, .size = 0, .completo = true}}};
    EXPECT_EQ(converted.nodes, expected);
    EXPECT_EQ(converted.inodes, inodes);
    EXPECT_EQ(converted.root, InodeId::root());
    EXPECT_EQ(converted.last_inode, 3u);
}

TEST(DiskStateV1Test, EveryOtherFieldIsTakenOver) {
    const DiskState current = sample_disk_state(3);
    const DiskStateV1 old{.fat = {.nodes = {},
                                  .inodes = current.fat.inodes,
                                  .root = current.fat.root,
                                  .last_inode = current.fat.last_inode},
                          .placement = current.placement,
                          .trash = current.trash,
                          .snapshots = current.snapshots,
                          .inode_versions = current.inode_versions,
                          .last_change = current.last_change,
                          .chunk_keys_masked = current.chunk_keys_masked,
                          .next_snapshot_seq = current.next_snapshot_seq,
                          .size_history = current.size_history};

    DiskState expected = current;
    // The V1 state above was given no nodes, so the expected state must have none either.
    expected.fat.nodes.clear();
    EXPECT_EQ(disk_state_from_v1(old), expected);
}

}  // namespace
}  // namespace velmora::state::disk_state_v1_test
