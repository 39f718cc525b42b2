#include <gtest/gtest.h>

#include <map>
#include <unordered_map>
#include <vector>
#include <velmora/types/identifiers.hpp>

namespace velmora::identifiers_test {
namespace {

TEST(InodeId, NumberRoundTripsThroughBigEndianBytes) {
    const u128 all_ones = ~u128{0};
    const u128 numbers[] = {0, 1, 0x0102, u128{1} << 64, all_ones};
    for (const u128 number : numbers) {
        EXPECT_TRUE(InodeId::from_number(number).number() == number);
    }
    EXPECT_EQ(InodeId::from_number(0x0102).bytes[14], 0x01);
    EXPECT_EQ(InodeId::from_number(0x0102).bytes[15], 0x02);
    EXPECT_EQ(InodeId::root(), InodeId::from_number(1));
}

TEST(InodeId, ByteOrderIsNumberOrder) {
    const std::map<InodeId, int> by_id{{InodeId::from_number(0x0100), 3},
                                       {InodeId::from_number(0xFF), 2},
                                       {InodeId::root(), 1},
                                       {InodeId::from_number(u128{1} << 64), 4}};
    std::vector<int> order;
    for (const auto& [id, rank] : by_id) {
        order.push_back(rank);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Hash, ComparesByteByByte) {
    const Hash low{{0x01, 0xFF}};
    const Hash high{{0x02, 0x00}};
    EXPECT_LT(low, high);
    EXPECT_NE(low, high);
    EXPECT_EQ(low, (Hash{{0x01, 0xFF}}));
}

// Values that differ only in their last byte must still be told apart by the hash maps.
template <class Id>
void expect_distinct_keys() {
    Id first;
    Id second;
    second.bytes.back() = 1;
    std::unordered_map<Id, int> map{{first, 1}, {second, 2}};
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(first), 1);
    EXPECT_EQ(map.at(second), 2);
    EXPECT_NE(std::hash<Id>{}(first), std::hash<Id>{}(second));
}

TEST(Identifiers, AreHashMapKeys) {
    expect_distinct_keys<Hash>();
    expect_distinct_keys<InodeId>();
    expect_distinct_keys<DiskId>();
}

}  // namespace
}  // namespace velmora::identifiers_test
