/*
 * Pins the decimal text of 128-bit trash ids in both directions. Writing gives bare digits, while
 * reading also takes one leading plus and leading zeros, and gives nullopt for the malformed texts
 * tried here.
 */
#include <gtest/gtest.h>

#include <limits>
#include <velmora/commands/history/trash_id.hpp>

namespace velmora::commands::trash_id_test {
namespace {

TEST(TrashIdTest, TheWholeUnsignedRangeIsWrittenAndReadBack) {
    constexpr u128 kLargest = std::numeric_limits<u128>::max();
    const std::string largest = "340282366920938463463374607431768211455";
    EXPECT_EQ(trash_id_text(kLargest), largest);
    EXPECT_EQ(parse_trash_id(largest), kLargest);
    EXPECT_EQ(parse_trash_id("+" + largest), kLargest);
    EXPECT_EQ(trash_id_text(0), "0");
    EXPECT_EQ(parse_trash_id("0"), u128{0});
    EXPECT_EQ(parse_trash_id("007"), u128{7});
    // 2^64 + 5 would shrink to 5 if either direction passed through 64 bits.
    const u128 above_64_bits = (u128{1} << 64) + 5;
    EXPECT_EQ(trash_id_text(above_64_bits), "18446744073709551621");
    EXPECT_EQ(parse_trash_id("18446744073709551621"), above_64_bits);
}

TEST(TrashIdTest, AnythingButOnePlusAndDigitsUpToTheLargestIsRefused) {
    // The number ending in 456 is the largest id plus one, so overflow must be noticed on the last
    // digit instead of wrapping to 0.
    for (const std::string bad :
         {"", "+", "-7", "-0", "7a", " 7", "7 ", "++7", "+-7", "0x7", "1e3", "7.0", "\xd9\xa7",
          "340282366920938463463374607431768211456", "999999999999999999999999999999999999999"}) {
        EXPECT_EQ(parse_trash_id(bad), std::nullopt) << "'" << bad << "'";
    }
}

}  // namespace
}  // namespace velmora::commands::trash_id_test
