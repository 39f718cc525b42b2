/*
 * Pins the byte layout of the map from disk id to size, and how its reader treats repeated ids,
 * extra bytes and input that ends early.
 */
#include <gtest/gtest.h>

#include <velmora/state/disk_size_map.hpp>

#include "table_fixtures.hpp"

namespace velmora::state::disk_size_map_test {
namespace {

using testing::from_hex;

DiskId disk_id(std::uint8_t seed) {
    DiskId id;
    id.bytes.fill(seed);
    return id;
}

TEST(DiskSizeMapTest, EntriesAreIdThenSize) {
    // The count alone, as eight little-endian bytes.
    EXPECT_EQ(encode_disk_id_map({}), from_hex("0000000000000000"));
    EXPECT_EQ(encode_disk_id_map({{disk_id(0xAB), 0x0102}}),
              from_hex("0100000000000000 abababababababababababababababab 0201000000000000"));

    DiskSizeMap sizes;
    for (std::uint8_t seed = 1; seed <= 5; ++seed) {
        // Sizes run from 256 to 2^40, each with its one set bit in a different byte, so a
        // truncated or reordered size would show.
        sizes.emplace(disk_id(seed), std::uint64_t{1} << (8 * seed));
    }
    const std::vector<std::uint8_t> bytes = encode_disk_id_map(sizes);
    // 8 bytes of count and, for each disk, 16 of id and 8 of size: 128 in all.
    EXPECT_EQ(bytes.size(), 8u + 24 * 5);
    EXPECT_EQ(read_size_map(bytes), sizes);
}

TEST(DiskSizeMapTest, RepeatedIdKeepsTheLastValueAndTrailingBytesAreIgnored) {
    const auto sizes =
        read_size_map(from_hex("0200000000000000"
                               " 01010101010101010101010101010101 0700000000000000"
                               " 01010101010101010101010101010101 0900000000000000 ffff"));
    EXPECT_EQ(sizes, (DiskSizeMap{{disk_id(1), 9}}));
}

TEST(DiskSizeMapTest, MapCutShortIsRefused) {
    // The count promises one entry, but only five bytes of its id follow.
    const auto sizes = read_size_map(from_hex("0100000000000000 0101010101"));
    ASSERT_FALSE(sizes);
    EXPECT_EQ(sizes.error().message(), "io error: unexpected end of file");
}

}  // namespace
}  // namespace velmora::state::disk_size_map_test
