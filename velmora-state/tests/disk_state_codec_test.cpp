#include <gtest/gtest.h>

#include <string>
#include <velmora/state/disk_state_codec.hpp>
#include <velmora/types/codec.hpp>

#include "state_samples.hpp"
#include "table_fixtures.hpp"

namespace velmora::state::disk_state_codec_test {
namespace {

using testing::chunk;
using testing::from_hex;
using testing::hash_of;
using testing::repeat;
using testing::sample_disk_state;
using testing::sample_state_delta;

// Inode numbers below 10 only.
std::string inode_hex(int number) {
    return repeat("00", 15) + "0" + std::to_string(number);
}

std::string chunk_hex(std::string_view seed) {
    return repeat(seed, 32 + 32 + 12 + 32);
}

// A state in the first layout, written out by hand: a root folder holding "f" (inode 2),
// whose node is an old file node of one chunk and 5 bytes, stored last so that a reader of
// the current layout meets the inode count (2) where it expects `completo`.
std::vector<std::uint8_t> version_one_fixture() {
    const std::string folder = repeat("01", 32) + "01000000 0100000000000000" +
                               "0100000000000000 66" + inode_hex(2) + "00000000";
    const std::string file = repeat("02", 32) + "00000000 0100000000000000" + chunk_hex("11") +
                             "11000000 21000000" + "0500000000000000";
    const std::string inodes =
        "0200000000000000" + inode_hex(1) + repeat("01", 32) + inode_hex(2) + repeat("02", 32);
    const std::string fat =
        "0200000000000000" + folder + file + inodes + inode_hex(1) + "02" + repeat("00", 15);
    const std::string empty_maps_and_lists = repeat("0000000000000000", 4);
    return from_hex(fat + empty_maps_and_lists + "00" + "01" + "0100000000000000" +
                    "0000000000000000");
}

TEST(DiskStateCodecTest, StateAndDeltaReencodeToTheSameBytes) {
    // Several entries in every map: hash maps are written in key order, so the decoded state
    // gives the same bytes again whatever order its maps yield.
    const DiskState state = sample_disk_state(7);
    const std::vector<std::uint8_t> state_bytes = encode_disk_state(state);
    EXPECT_EQ(state_bytes.size(), encoded_size(state));
    const auto state_back = decode_disk_state_from_bytes(state_bytes);
    ASSERT_TRUE(state_back) << state_back.error().message();
    EXPECT_EQ(*state_back, state);
    EXPECT_EQ(encode_disk_state(*state_back), state_bytes);

    const StateDelta delta = sample_state_delta();
    const std::vector<std::uint8_t> delta_bytes = encode_state_delta(delta);
    EXPECT_EQ(delta_bytes.size(), encoded_size(delta));
    const auto delta_back = decode_state_delta(delta_bytes);
    ASSERT_TRUE(delta_back) << delta_back.error().message();
    EXPECT_EQ(*delta_back, delta);
    EXPECT_EQ(encode_state_delta(*delta_back), delta_bytes);
}

TEST(DiskStateCodecTest, VersionOneFixtureLoadsWithFilesComplete) {
    const auto state = decode_disk_state(version_one_fixture(), 1);
    ASSERT_TRUE(state) << state.error().message();

    const NodeMap expected_nodes{
        {hash_of(0x01), Folder{{{"f", DirEntry{InodeId::from_number(2), EntryKind::File}}}}},
        {hash_of(0x02), FileNode{.chunks = {chunk(0x11)}, .size = 5, .completo = true}}};
    EXPECT_EQ(state->fat.nodes, expected_nodes);
    EXPECT_EQ(state->fat.inodes, (InodeMap{{InodeId::root(), hash_of(0x01)},
                                           {InodeId::from_number(2), hash_of(0x02)}}));
    EXPECT_EQ(state->fat.root, InodeId::root());
    EXPECT_EQ(state->fat.last_inode, 2u);
    EXPECT_TRUE(state->placement.empty());
    EXPECT_TRUE(state->trash.empty());
    EXPECT_FALSE(state->last_change);
    EXPECT_TRUE(state->chunk_keys_masked);
    EXPECT_EQ(state->next_snapshot_seq, 1u);

    // The same bytes under a later version are read with the current layout and refused.
    for (const std::uint16_t version : {2, 3}) {
        const auto misread = decode_disk_state(version_one_fixture(), version);
        ASSERT_FALSE(misread);
        EXPECT_EQ(misread.error().message(),
                  "invalid u8 while decoding bool, expected 0 or 1, found 2");
    }
}

TEST(DiskStateCodecTest, CurrentLayoutIsReadUnderVersionsTwoAndThreeWithoutLastChange) {
    DiskState expected = sample_disk_state(3);
    std::vector<std::uint8_t> bytes = encode_disk_state(expected);
    bytes.insert(bytes.end(), {0xFF, 0x00, 0x13});  // what follows the state is not read
    expected.last_change.reset();
    for (const std::uint16_t version : {2, 3}) {
        const auto state = decode_disk_state(bytes, version);
        ASSERT_TRUE(state) << state.error().message();
        EXPECT_EQ(*state, expected);
    }
    EXPECT_TRUE(decode_disk_state_from_bytes(bytes)->last_change);
}

TEST(DiskStateCodecTest, FullStateIsNeverWrittenUnderVersionOne) {
    struct Case {
        std::uint16_t read_from;
        std::uint16_t written_as;
    };
    for (const Case& c : {Case{1, 2}, Case{2, 2}, Case{3, 3}}) {
        EXPECT_EQ(full_state_container_version(c.read_from), c.written_as) << c.read_from;
    }

    // A disk loaded from a version-1 state and saved again opens with what was saved.
    DiskState state = decode_disk_state(version_one_fixture(), 1).value();
    state.next_snapshot_seq = 9;
    const std::vector<std::uint8_t> saved = encode_disk_state(state);
    EXPECT_EQ(decode_disk_state(saved, full_state_container_version(1)), state);
    EXPECT_NE(decode_disk_state(saved, 1), state);
}

TEST(DiskStateCodecTest, DamagedStatesAreRefused) {
    DiskState state;
    state.fat.root = InodeId::root();
    const std::vector<std::uint8_t> bytes = encode_disk_state(state);
    // Layout tail: last_change tag, chunk_keys_masked, next_snapshot_seq, size_history count.
    const std::size_t tag_at = bytes.size() - 18;

    struct Case {
        std::string name;
        std::size_t at;
        std::uint8_t value;
        std::string message;
    };
    const Case cases[] = {
        {"last_change tag", tag_at, 2, "tag for enum is not valid, found 2"},
        {"chunk_keys_masked", tag_at + 1, 2,
         "invalid u8 while decoding bool, expected 0 or 1, found 2"},
        {"node count past the end", 5, 0x01, "io error: unexpected end of file"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> damaged = bytes;
        damaged[c.at] = c.value;
        for (const std::uint16_t version : {1, 3}) {
            const auto decoded = decode_disk_state(damaged, version);
            ASSERT_FALSE(decoded) << c.name;
            EXPECT_EQ(decoded.error().message(), c.message) << c.name;
        }
    }

    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 1);
    EXPECT_EQ(decode_disk_state(cut, 3).error().message(), "io error: unexpected end of file");

    // A node of kind 2 in a journal entry.
    std::vector<std::uint8_t> delta = encode_state_delta(sample_state_delta());
    delta[8 + 32] = 2;
    EXPECT_EQ(decode_state_delta(delta).error().message(),
              "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

}  // namespace
}  // namespace velmora::state::disk_state_codec_test
