/*
 * Checks which chunks a disk still refers to and what may be dropped from its file table. Chunks
 * are held by the live tree, kept file versions, snapshots and trash; the SmallDisk fixture gives
 * each of these a chunk that no other holds. gc_unreferenced finds the live tree in the table
 * itself but must be handed the other three by its caller, and it drops nodes that none of them
 * reaches. The remaining tests cover empty tables, unknown hashes, folder loops, and folder
 * listings that come back when a journal is replayed.
 */
#include <gtest/gtest.h>

#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/delta_replay.hpp>
#include <velmora/state/file_table.hpp>
#include <velmora/state/file_version.hpp>
#include <velmora/state/reference_sets.hpp>
#include <velmora/state/snapshot_record.hpp>
#include <velmora/state/trash_entry.hpp>

#include "table_fixtures.hpp"

namespace velmora::state::reference_sets_test {
namespace {

using testing::chunk;
using testing::file_node;

ChunkIdSet ids(std::initializer_list<std::uint8_t> seeds) {
    ChunkIdSet set;
    for (const std::uint8_t seed : seeds) {
        set.insert(chunk(seed).id);
    }
    return set;
}

void add(ChunkIdSet& into, const ChunkIdSet& more) {
    into.insert(more.begin(), more.end());
}

// A small disk whose chunks each have one keeper:
//   live tree: keep.txt (chunk 2), dup1 and dup2 (one shared node, chunk 5), tmp.txt (7)
//   kept version of keep.txt: chunk 1
//   snapshot: keep.txt (2) and old.txt (3), which was then unlinked
//   trash: trashed.txt (4)
//   nothing: the first content of tmp.txt (6), overwritten without a version
class SmallDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        const InodeId keep = *table.fat_update_node("keep.txt", file_node({1}, 1));
        // The version names the old content by its node's hash. Once the update below rebinds
        // keep.txt, this entry is all that still holds chunk 1.
        versions[keep].push_back(FileVersion{encode_map_canonical(file_node({1}, 1)), 100});
        ASSERT_TRUE(table.fat_update_node("keep.txt", file_node({2}, 2)));

        old_file = *table.fat_update_node("old.txt", file_node({3}, 3));
        SnapshotRecord record;
        // Taken after keep.txt got chunk 2 and before old.txt is unlinked, so the snapshot holds
        // exactly chunks 2 and 3.
        record.snapshot = map_digest(table);
        snapshots.push_back(std::move(record));
        ASSERT_TRUE(table.fat_unlink_path("old.txt"));

        ASSERT_TRUE(table.fat_create_at_path("bin"));
        // The inode id is noted before the unlinking, since afterwards the path no longer leads to
        // it and only the trash entry does.
        const InodeId trashed = *table.fat_update_node("bin/trashed.txt", file_node({4}, 4));
        ASSERT_TRUE(table.fat_unlink_path("bin/trashed.txt"));
        trash.push_back(TrashEntry{.id = 1,
                                   .original_path = "bin/trashed.txt",
                                   .kind = EntryKind::File,
                                   .inode = trashed,
                                   .deleted_at = 200});

        ASSERT_TRUE(table.fat_update_node("dup1", file_node({5}, 5)));
        ASSERT_TRUE(table.fat_update_node("dup2", file_node({5}, 5)));
        ASSERT_TRUE(table.fat_update_node("tmp.txt", file_node({6}, 6)));
        ASSERT_TRUE(table.fat_update_node("tmp.txt", file_node({7}, 7)));
    }

    // Every chunk the disk refers to, as the release of unreferenced data gathers them.
    ChunkIdSet disk_references() const {
        ChunkIdSet all = referenced_chunks_of_table(table);
        for (const TrashEntry& entry : trash) {
            add(all, referenced_chunks_of(table, entry.inode));
        }
        for (const SnapshotRecord& record : snapshots) {
            add(all, referenced_chunks_by_inode(table, record.snapshot));
        }
        for (const auto& [inode, kept] : versions) {
            for (const FileVersion& version : kept) {
                add(all, node_chunk_ids(table, version.node));
            }
        }
        return all;
    }

    // Hands the collection the same keepers that disk_references walks. A keeper left out here
    // would lose its nodes, as the table alone knows only the live tree.
    std::uint64_t collect() {
        std::vector<InodeId> roots;
        for (const TrashEntry& entry : trash) {
            roots.push_back(entry.inode);
        }
        std::vector<std::reference_wrapper<const Snapshot>> frozen;
        // Must bind by reference: std::cref of a copied record would dangle once the loop moves
        // on.
        for (const SnapshotRecord& record : snapshots) {
            frozen.push_back(std::cref(record.snapshot));
        }
        std::vector<Hash> kept;
        for (const auto& [inode, list] : versions) {
            for (const FileVersion& version : list) {
                kept.push_back(version.node);
            }
        }
        return gc_unreferenced(table, roots, frozen, kept);
    }

    FileTable table = new_file_table();
    InodeId old_file;
    InodeVersions versions;
    std::vector<SnapshotRecord> snapshots;
    std::vector<TrashEntry> trash;
};

TEST_F(SmallDisk, EachKeeperContributesItsChunks) {
    EXPECT_EQ(referenced_chunks_of_table(table), ids({2, 5, 7}));
    EXPECT_EQ(referenced_chunks_of(table, trash[0].inode), ids({4}));
    EXPECT_EQ(referenced_chunks_by_inode(table, snapshots[0].snapshot), ids({2, 3}));
    EXPECT_EQ(node_chunk_ids(table, versions.begin()->second[0].node), ids({1}));
    EXPECT_EQ(disk_references(), ids({1, 2, 3, 4, 5, 7}));
}

TEST_F(SmallDisk, CollectionKeepsWhatSomethingRefersTo) {
    const std::size_t nodes_before = table.nodes().size();
    const std::uint64_t removed = collect();
    // The result counts nodes only; the inode bindings dropped along with them, such as that of
    // old.txt, do not add to it.
    EXPECT_EQ(removed, nodes_before - table.nodes().size());
    EXPECT_GT(removed, 0u);

    EXPECT_EQ(disk_references(), ids({1, 2, 3, 4, 5, 7}));
    EXPECT_FALSE(table.nodes().contains(encode_map_canonical(file_node({6}, 6))));
    // The snapshot keeps old.txt's node, not its live binding.
    EXPECT_FALSE(table.inodes().contains(old_file));
    EXPECT_TRUE(table.nodes().contains(encode_map_canonical(file_node({3}, 3))));
    // One pass has to go all the way, leaving nothing for a second.
    EXPECT_EQ(collect(), 0u);

    // The trashed file is still whole and can be linked back.
    ASSERT_TRUE(table.fat_link_at_path(trash[0].original_path, trash[0].inode, trash[0].kind));
    // Linking restores just the name. The content is there at once because the collection kept the
    // trashed inode's binding and its node.
    EXPECT_EQ(table.resolve_path_node("bin/trashed.txt").value()->chunks[0].id, chunk(4).id);
}

TEST_F(SmallDisk, CollectionWithoutKeepersDropsEverythingUnlinked) {
    versions.clear();
    snapshots.clear();
    trash.clear();
    // Only the live tree holds anything now, so the nodes with chunks 1, 3 and 4 go along with the
    // one with chunk 6.
    EXPECT_GT(collect(), 0u);
    EXPECT_EQ(disk_references(), ids({2, 5, 7}));
    ChunkIdSet stored;
    // Goes through the stored nodes rather than the tree, so a node left behind without a name
    // would show up as an extra chunk.
    for (const auto& [hash, node] : table.nodes()) {
        add(stored, node_chunk_ids(table, hash));
    }
    EXPECT_EQ(stored, ids({2, 5, 7}));
    EXPECT_EQ(collect(), 0u);
}

TEST(ReferenceSetsTest, EmptyTableRefersToNothing) {
    const FileTable table = new_file_table();
    EXPECT_TRUE(referenced_chunks_of_table(table).empty());
    // An inode the table does not know gives an empty set, not an error, and so does an unknown
    // hash below.
    EXPECT_TRUE(referenced_chunks_of(table, InodeId::from_number(5)).empty());
    Hash unknown;
    unknown.bytes.fill(9);
    EXPECT_TRUE(node_chunk_ids(table, unknown).empty());
    // The root's entry names a folder listing, a node with no chunks of its own.
    EXPECT_TRUE(node_chunk_ids(table, *table.fat_inode_entry(table.root())).empty());
}

TEST(ReferenceSetsTest, UnknownExtraHashChangesNothing) {
    FileTable table = new_file_table();
    ASSERT_TRUE(table.fat_update_node("f", file_node({1}, 1)));
    EXPECT_GT(gc_unreferenced(table, {}, {}, {}), 0u);  // the root's first listing
    // The first collection has cleared what was due, so any change after this point could come
    // only from the unknown hash.
    const FatState before = fat_to_stored(table);
    Hash unknown;
    unknown.bytes.fill(9);
    const Hash extra[] = {unknown};
    EXPECT_EQ(gc_unreferenced(table, {}, {}, extra), 0u);
    EXPECT_EQ(fat_to_stored(table), before);
}

TEST(ReferenceSetsTest, ReachableInodesIncludeUnboundOnesAndEndOnLoops) {
    FileTable table = new_file_table();
    const InodeId folder = *table.fat_create_at_path("d");
    const InodeId file = *table.fat_update_node("d/f", file_node({1}, 1));
    const InodeId unbound = InodeId::from_number(77);
    // Linked as a file, but no content was ever bound to this inode. The walk must report it all
    // the same.
    ASSERT_TRUE(table.fat_link_child(folder, "ghost", {unbound, EntryKind::File}));
    // A folder that contains the root closes a loop; a walk that did not remember the inodes it
    // had visited would never end.
    ASSERT_TRUE(table.fat_link_child(folder, "up", {table.root(), EntryKind::Folder}));
    EXPECT_EQ(fat_reachable_inodes(table, table.root()),
              (InodeSet{table.root(), folder, file, unbound}));
    EXPECT_EQ(fat_reachable_inodes(table, file), (InodeSet{file}));
    // The unbound inode adds no chunks here, and the loop must not trap this walk either.
    EXPECT_EQ(referenced_chunks_of_table(table), ids({1}));
}

// A folder written file by file, a journal delta after each: its next change takes over the
// listing the last delta carried, and in a table the journal was replayed into, where the
// replaced listings come back, only the live one and the one a snapshot names stay; file nodes
// stay whether named or not.
TEST(ReferenceSetsTest, ReplacedListingsGoAndNamedOnesStay) {
    FileTable table = new_file_table();
    const InodeId folder = *table.fat_create_at_path("d");
    ASSERT_TRUE(table.fat_update_node("d/a", file_node({1}, 1)));
    ASSERT_TRUE(table.fat_update_node("x", file_node({2}, 2)));
    // Takes the changes so far and discards them, so the journal's first delta starts exactly at
    // the state saved below.
    static_cast<void>(take_fat_delta(table));
    // The snapshot, the listing's hash and the saved state must all describe this one moment,
    // before the first journaled change.
    const Snapshot snapshot = map_digest(table);
    const Hash snapshot_listing = *table.fat_inode_entry(folder);
    const FatState saved = fat_to_stored(table);

    std::vector<FatDelta> journal;
    ASSERT_TRUE(table.fat_update_node("d/b", file_node({3}, 3)));
    ASSERT_TRUE(table.fat_update_node("x", file_node({4}, 4)));
    journal.push_back(take_fat_delta(table));
    // The listing of d with a and b. The first delta carries it, and adding d/c then replaces it.
    const Hash replaced_listing = *table.fat_inode_entry(folder);
    ASSERT_TRUE(table.fat_update_node("d/c", file_node({5}, 5)));
    journal.push_back(take_fat_delta(table));
    const Hash live_listing = *table.fat_inode_entry(folder);
    EXPECT_FALSE(table.nodes().contains(replaced_listing));
    EXPECT_TRUE(table.nodes().contains(snapshot_listing));

    FileTable replayed = fat_from_stored(saved);
    // Deltas are applied in the order they were taken. The first brings in the listing of a and b,
    // and the second moves d on to a newer one without removing it.
    for (const FatDelta& delta : journal) apply_fat_delta(replayed, delta);
    ASSERT_TRUE(replayed.nodes().contains(replaced_listing));
    // A copy made before the drop, to show afterwards that no inode was bound anew or lost.
    const InodeMap bindings = replayed.inodes();
    const std::vector<std::reference_wrapper<const Snapshot>> snapshots{std::cref(snapshot)};
    EXPECT_GT(drop_replaced_listings(replayed, snapshots), 0u);
    EXPECT_FALSE(replayed.nodes().contains(replaced_listing));
    EXPECT_TRUE(replayed.nodes().contains(snapshot_listing));
    EXPECT_TRUE(replayed.nodes().contains(live_listing));
    // The first content of x, since overwritten in the live tree.
    EXPECT_TRUE(replayed.nodes().contains(encode_map_canonical(file_node({2}, 2))));
    EXPECT_EQ(replayed.inodes(), bindings);
    // Resolving each path goes through the listings, so one dropped while still in use would show
    // here.
    for (const char* path : {"d/a", "d/b", "d/c", "x"}) {
        EXPECT_TRUE(replayed.fat_resolve_path(path)) << path;
    }
    EXPECT_EQ(drop_replaced_listings(replayed, snapshots), 0u);
}

}  // namespace
}  // namespace velmora::state::reference_sets_test
