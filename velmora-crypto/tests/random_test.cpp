#include <gtest/gtest.h>

#include <set>
#include <velmora/crypto/random.hpp>

namespace velmora::crypto::random_test {
namespace {

TEST(RandomTest, IdsHexAreThirtyTwoLowercaseDigitsEachAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        for (const std::string& id : random_ids_hex(8)) {
            ASSERT_EQ(id.size(), 32u);
            EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
            seen.insert(id);
        }
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_TRUE(random_ids_hex(0).empty());
}

TEST(RandomTest, FillsLargeBuffersCompletely) {
    // One getrandom call returns at most 32 MiB - 1 bytes; the rest needs further reads.
    std::vector<std::uint8_t> bytes(40u << 20, 0);
    random_bytes(bytes);
    const auto tail = std::span(bytes).last(4096);
    EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; }));
}

TEST(RandomTest, KeysAndSaltsDiffer) {
    EXPECT_NE(random_key(), random_key());
    EXPECT_NE(random_salt(), random_salt());
    EXPECT_NE(random_nonce(), random_nonce());
    const LockedKey a = random_locked_key();
    const LockedKey b = random_locked_key();
    EXPECT_FALSE(std::equal(a.view().begin(), a.view().end(), b.view().begin()));
}

}  // namespace
}  // namespace velmora::crypto::random_test
