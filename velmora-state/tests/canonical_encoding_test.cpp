/*
 * Pins the byte layout and hashes that identify a file table's contents. Expected bytes are
 * written by hand as hex and compared with the encoder's output, then hashed to check the node
 * hash and the digest of the whole tree. A node's hash feeds the tree digest, so a change to a
 * file or a folder entry must show up there. The remaining tests check that the order of insertion
 * or of map iteration has no influence, while names and links do.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/crypto/hashing.hpp>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/delta_replay.hpp>
#include <velmora/state/file_table.hpp>
#include <velmora/state/hex_text.hpp>

#include "canonical_bytes.hpp"
#include "table_fixtures.hpp"

namespace velmora::state::canonical_encoding_test {
namespace {

using testing::file_node;
using testing::from_hex;
using testing::repeat;

// Wraps the raw digest in the state library's Hash type so that it compares directly with the
// encoder's results.
Hash blake3(const std::vector<std::uint8_t>& bytes) {
    return Hash{crypto::content_hash(bytes)};
}

// One 64 KiB file of one chunk whose fields are all 0x11 (plain_len 0x11, ct_len 0x21).
const std::string kFileHex =
    "01 0000000000010000 00000001" + repeat("11", 32 + 32 + 12 + 32) + "00000011 00000021";
// Entries "b" (inode 3, file) and "a" (inode 2, folder), written in name order.
const std::string kRootHex =
    "02 00000002"
    " 00000001 61 00000000000000000000000000000002 01"
    " 00000001 62 00000000000000000000000000000003 00";
// A folder is the tag 02 and a four-byte entry count, so an empty one takes five bytes.
const std::string kEmptyFolderHex = "02 00000000";

TEST(CanonicalEncodingTest, NodesEncodeAsHandBuiltBytes) {
    const FatNode file = file_node({0x11}, 65536);
    // The third argument marks the file as incomplete, with its size and chunk unchanged.
    FatNode incomplete = file_node({0x11}, 65536, false);
    // The entries are given as b then a, while the expected bytes hold a first, so the encoder's
    // ordering is tested too.
    const FatNode root = Folder{{{"b", DirEntry{InodeId::from_number(3), EntryKind::File}},
                                 {"a", DirEntry{InodeId::from_number(2), EntryKind::Folder}}}};
    // Lengths count bytes, not characters.
    const FatNode accented = Folder{{{"é", DirEntry{InodeId::from_number(258), EntryKind::File}}}};

    EXPECT_EQ(canonical_node_bytes(file), from_hex(kFileHex));
    // substr(2) drops the two hex digits of the first byte, so the incomplete file differs from
    // the complete one just in its tag, 11 instead of 01.
    EXPECT_EQ(canonical_node_bytes(incomplete), from_hex("11" + kFileHex.substr(2)));
    EXPECT_EQ(canonical_node_bytes(root), from_hex(kRootHex));
    EXPECT_EQ(canonical_node_bytes(Folder{}), from_hex(kEmptyFolderHex));
    // "é" is the two bytes c3 a9 in UTF-8, hence the length 2. Inode 258 is 0x0102, written
    // big-endian in sixteen bytes.
    EXPECT_EQ(canonical_node_bytes(accented),
              from_hex("02 00000001 00000002 c3a9 00000000000000000000000000000102 00"));

    EXPECT_EQ(encode_map_canonical(file), blake3(from_hex(kFileHex)));
    EXPECT_EQ(encode_map_canonical(root), blake3(from_hex(kRootHex)));
    EXPECT_EQ(encode_map_canonical(Folder{}), blake3(from_hex(kEmptyFolderHex)));
    EXPECT_NE(encode_map_canonical(file), encode_map_canonical(incomplete));
}

TEST(CanonicalEncodingTest, TreeDigestOfSmallTreeIsHashOfSortedBindings) {
    FileTable table = new_file_table();
    // The root has number 1, so new nodes get 2 and 3 in order of creation. The expected root
    // bytes contain these numbers, so swapping the two calls would break the comparison.
    ASSERT_EQ(table.fat_create_at_path("a"), InodeId::from_number(2));
    ASSERT_EQ(table.fat_update_node("b", file_node({0x11}, 65536)), InodeId::from_number(3));

    // The input starts with the root's 16-byte id, followed by one binding per inode in ascending
    // order: a 16-byte id and a 32-byte node hash. That is why 01 appears twice at the start.
    // Three inodes give 16 + 3 * 48 = 160 bytes.
    const std::string bindings_hex = repeat("00", 15) + "01" + repeat("00", 15) + "01" +
                                     to_hex(blake3(from_hex(kRootHex)).bytes) + repeat("00", 15) +
                                     "02" + to_hex(blake3(from_hex(kEmptyFolderHex)).bytes) +
                                     repeat("00", 15) + "03" +
                                     to_hex(blake3(from_hex(kFileHex)).bytes);
    const Snapshot snapshot = map_digest(table);
    EXPECT_EQ(tree_digest_input(table.root(), table.inodes()), from_hex(bindings_hex));
    EXPECT_EQ(snapshot.digest, blake3(from_hex(bindings_hex)));
    EXPECT_EQ(snapshot.root, table.root());
    EXPECT_EQ(snapshot.inodes, table.inodes());

    // The completo bit reaches the digest through the file's node hash.
    ASSERT_TRUE(table.fat_update_node("b", file_node({0x11}, 65536, false)));
    EXPECT_NE(map_digest(table).digest, snapshot.digest);
}

TEST(CanonicalEncodingTest, NewTableDigestCoversRootTwiceAndEmptyFolder) {
    const std::string input = repeat("00", 15) + "01" + repeat("00", 15) + "01" +
                              to_hex(blake3(from_hex(kEmptyFolderHex)).bytes);
    // The root id takes 16 bytes and the single binding 48, which checks the hand-built text
    // before it is hashed.
    ASSERT_EQ(from_hex(input).size(), 16u + 48u);
    EXPECT_EQ(map_digest(new_file_table()).digest, blake3(from_hex(input)));
}

TEST(CanonicalEncodingTest, DigestDoesNotDependOnMapOrder) {
    FatState forward;
    FatState backward;
    backward.inodes.reserve(4096);  // another bucket layout, so another iteration order
    forward.root = backward.root = InodeId::root();
    for (int n = 1; n <= 300; ++n) {
        // Both low bytes of n go into the hash, because one byte alone would give 1 and 257 the
        // same value.
        const Hash hash = blake3({static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
        forward.inodes.emplace(InodeId::from_number(n), hash);
    }
    for (int n = 300; n >= 1; --n) {
        // The hashes are copied from the first map, so both maps hold equal pairs and differ in
        // layout only.
        backward.inodes.emplace(InodeId::from_number(n),
                                forward.inodes.at(InodeId::from_number(n)));
    }
    // Without a real difference in iteration order, the comparison of digests below would prove
    // nothing.
    ASSERT_FALSE(std::ranges::equal(forward.inodes, backward.inodes));

    EXPECT_EQ(map_digest(fat_from_stored(forward)).digest,
              map_digest(fat_from_stored(backward)).digest);
}

TEST(CanonicalEncodingTest, FolderHashFollowsNamesNotInsertionOrder) {
    FileTable first = new_file_table();
    FileTable second = new_file_table();
    const DirEntry x{InodeId::from_number(7), EntryKind::File};
    const DirEntry y{InodeId::from_number(8), EntryKind::Folder};
    ASSERT_TRUE(first.fat_link_child(first.root(), "x", x));
    ASSERT_TRUE(first.fat_link_child(first.root(), "y", y));
    ASSERT_TRUE(second.fat_link_child(second.root(), "y", y));
    ASSERT_TRUE(second.fat_link_child(second.root(), "x", x));
    // The two folders received x and y in opposite orders, yet their node hashes must match.
    EXPECT_EQ(first.fat_inode_entry(first.root()), second.fat_inode_entry(second.root()));

    // The renamed entry still points to inode 7, so the name alone accounts for the new hash.
    ASSERT_TRUE(second.fat_rename("x", "z", false));
    EXPECT_NE(first.fat_inode_entry(first.root()), second.fat_inode_entry(second.root()));
}

TEST(CanonicalEncodingTest, UnlinkChangesDigestBeforeCollection) {
    FileTable table = new_file_table();
    ASSERT_TRUE(table.fat_update_node("f", file_node({1}, 1)));
    const Hash before = map_digest(table).digest;
    ASSERT_TRUE(table.fat_unlink_path("f"));
    // Removing the entry changes the root folder's node hash, which is enough to change the digest
    // with no collection step run in between.
    EXPECT_NE(map_digest(table).digest, before);
}

}  // namespace
}  // namespace velmora::state::canonical_encoding_test
