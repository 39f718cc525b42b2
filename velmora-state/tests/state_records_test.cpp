/*
 * Pins the stored byte layout of the state records. Each test builds a record with small, telling
 * values and spells out its encoding in hex; expect_layout then checks the encoding, the computed
 * size and the way back. Larger records reuse the hex of the smaller ones they contain. A change
 * to the field order, a width or a tag fails here, before stored data becomes unreadable.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/state/disk_state.hpp>
#include <velmora/state/fat_delta.hpp>
#include <velmora/state/fat_node.hpp>
#include <velmora/state/fat_state.hpp>
#include <velmora/state/file_version.hpp>
#include <velmora/state/size_point.hpp>
#include <velmora/state/snapshot_record.hpp>
#include <velmora/state/state_delta.hpp>
#include <velmora/state/trash_entry.hpp>
#include <velmora/types/codec.hpp>

#include "table_fixtures.hpp"

namespace velmora::state::state_records_test {
namespace {

using testing::file_node;
using testing::from_hex;
using testing::repeat;

// An inode id is stored as 16 bytes with the highest first, so a number below 256 is fifteen zero
// bytes and its own value. Plain integers go the other way, lowest byte first.
std::string inode_hex(std::uint8_t last) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return repeat("00", 15) + kDigits[last >> 4] + kDigits[last & 0xF];
}

// Encoding and decoding could share a mistake and still round-trip, so the bytes are compared with
// the written hex as well. The size is checked apart because encoded_size is a separate call that
// must agree with what is written.
template <class T>
void expect_layout(const T& record, const std::string& hex) {
    EXPECT_EQ(encode_record(record), from_hex(hex));
    EXPECT_EQ(encoded_size(record), from_hex(hex).size());
    EXPECT_EQ(decode_record<T>(encode_record(record)), record);
}

// The declared field order is the stored order: these pin it down byte by byte.
TEST(StateRecordsTest, FileTableRecordsLayOutInDeclaredOrder) {
    expect_layout(DirEntry{InodeId::from_number(2), EntryKind::Folder}, inode_hex(2) + "01000000");

    // Given as b then a but stored as a then b: entries are written in name order, whatever the
    // order of insertion. The leading 01000000 is the tag of a folder; a file has 00000000.
    const FatNode folder = Folder{{{"b", DirEntry{InodeId::from_number(3), EntryKind::File}},
                                   {"a", DirEntry{InodeId::from_number(2), EntryKind::Folder}}}};
    expect_layout(folder,
                  "01000000 0200000000000000"
                  " 0100000000000000 61" +
                      inode_hex(2) + "01000000 0100000000000000 62" + inode_hex(3) + "00000000");

    const FatNode file = file_node({0x11}, 65536);
    const std::string file_hex = "00000000 0100000000000000" + repeat("11", 32 + 32 + 12 + 32) +
                                 "11000000 21000000 0000010000000000 01";
    expect_layout(file, file_hex);

    // The inode counter is 16 bytes, low half first.
    FatState state;
    state.root = InodeId::root();
    // The halves differ, 2 low and 1 high, so swapping them would show.
    state.last_inode = (u128{1} << 64) + 2;
    expect_layout(state, "0000000000000000 0000000000000000" + inode_hex(1) +
                             "0200000000000000 0100000000000000");

    // The counter 5 fits the low half, yet the high half is still written as eight zero bytes.
    const FatDelta delta{.nodes = {{Hash{}, file}},
                         .inodes = {{InodeId::from_number(5), Hash{}}},
                         .root = InodeId::root(),
                         .last_inode = 5};
    expect_layout(delta, "0100000000000000" + repeat("00", 32) + file_hex + "0100000000000000" +
                             inode_hex(5) + repeat("00", 32) + inode_hex(1) +
                             "0500000000000000 0000000000000000");
}

TEST(StateRecordsTest, HistoryRecordsLayOutInDeclaredOrder) {
    // The id takes 16 bytes, and 0x0102 is stored as 02 01, which shows the byte order of the
    // time.
    expect_layout(TrashEntry{.id = 7,
                             .original_path = "a/b",
                             .kind = EntryKind::Folder,
                             .inode = InodeId::from_number(9),
                             .deleted_at = 0x0102},
                  "0700000000000000 0000000000000000 0300000000000000 612f62 01000000" +
                      inode_hex(9) + "0201000000000000");

    expect_layout(FileVersion{Hash{}, 3}, repeat("00", 32) + "0300000000000000");

    SnapshotRecord record;
    record.snapshot.root = InodeId::root();
    record.label = "s";
    record.created_at = 4;
    record.automatic = true;
    record.seq = 2;
    // Only the first and last of the four groups are filled, so the two empty ones between them
    // fix the positions. A group is its list followed by a 4-byte number, and an empty group is
    // therefore 12 zero bytes.
    record.summary.added = ChangeGroup{{"x"}, 1};
    record.summary.renamed = RenameGroup{{{"o", "n", true}}, 0};
    const std::string empty_group = "0000000000000000 00000000";
    expect_layout(record, repeat("00", 32) + inode_hex(1) + "0000000000000000" +
                              "0100000000000000 73 0400000000000000 01 0200000000000000" +
                              "0100000000000000 0100000000000000 78 01000000" + empty_group +
                              empty_group +
                              "0100000000000000 0100000000000000 6f 0100000000000000 6e 01"
                              " 00000000");
}

TEST(StateRecordsTest, StateAndJournalRecordsLayOutInDeclaredOrder) {
    const SizePoint point{.at = 1, .bytes = 2, .seq = 3, .kind = "auto", .title = "t"};
    const std::string point_hex =
        "0100000000000000 0200000000000000 0300000000000000"
        " 0400000000000000 6175746f 0100000000000000 74";
    expect_layout(point, point_hex);

    // Placement and snapshots stay empty; each still takes an 8-byte zero count, so later fields
    // do not move up.
    DiskState state;
    state.fat.root = InodeId::root();
    state.fat.last_inode = 1;
    state.trash = {TrashEntry{.id = 1,
                              .original_path = "x",
                              .kind = EntryKind::File,
                              .inode = InodeId::from_number(2),
                              .deleted_at = 5}};
    state.inode_versions = {{InodeId::from_number(2), {FileVersion{Hash{}, 6}}}};
    // Present but empty: stored as a 01 byte followed by four empty groups.
    state.last_change = VersionSummary{};
    state.chunk_keys_masked = true;
    state.next_snapshot_seq = 4;
    state.size_history = {point};
    const std::string trash_hex =
        "0100000000000000 0100000000000000 0000000000000000"
        " 0100000000000000 78 00000000" +
        inode_hex(2) + "0500000000000000";
    const std::string fat_hex =
        "0000000000000000 0000000000000000" + inode_hex(1) + "0100000000000000 0000000000000000";
    const std::string no_placement_hex = "0000000000000000";
    const std::string no_snapshots_hex = "0000000000000000";
    const std::string versions_hex = "0100000000000000" + inode_hex(2) + "0100000000000000" +
                                     repeat("00", 32) + "0600000000000000";
    const std::string empty_summary_hex = "01" + repeat("0000000000000000 00000000", 4);
    const std::string flag_and_seq_hex = "01 0400000000000000";
    expect_layout(state, fat_hex + no_placement_hex + trash_hex + no_snapshots_hex + versions_hex +
                             empty_summary_hex + flag_and_seq_hex + "0100000000000000" + point_hex);

    // With no nodes or inodes, the file table delta has the same bytes as the empty file table
    // above, so fat_hex serves for both.
    const StateDelta delta{
        .fat = {.nodes = {}, .inodes = {}, .root = InodeId::root(), .last_inode = 1},
        .placement_added = {{Hash{}, storage::PlacementEntry{}}},
        .trash = state.trash};
    // The default placement entry is two single bytes for the erasure coding, an 8-byte length and
    // an 8-byte fragment count.
    expect_layout(delta, fat_hex + "0100000000000000" + repeat("00", 32) +
                             "0000 0000000000000000 0000000000000000" + trash_hex);
}

TEST(StateRecordsTest, UnknownKindsAreRefused) {
    // Only the kind is wrong: the same bytes with 01000000 decode as a folder entry.
    EXPECT_FALSE(decode_record<DirEntry>(from_hex(inode_hex(2) + "02000000")));
    // With tag 1 this would be an empty folder; tag 2 names no kind of node.
    EXPECT_FALSE(decode_record<FatNode>(from_hex("02000000 0000000000000000")));
}

}  // namespace
}  // namespace velmora::state::state_records_test
