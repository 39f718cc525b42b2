/*
 * Checks the hex text of byte strings and its strict reading back into a hash: lower-case digits,
 * exact length, nothing around them.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/state/hex_text.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state::hex_text_test {
namespace {

TEST(HexTextTest, WritesEachByteAsTwoLowerCaseDigits) {
    // 0x00 and 0x0f show that leading zeros are kept, so the text is twice as long as the input.
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
    EXPECT_EQ(to_hex(bytes), "000fa0ff5c");
    EXPECT_EQ(to_hex({}), "");
}

TEST(HexTextTest, DiskIdGivesThirtyTwoCharacters) {
    DiskId id;
    // Sixteen bytes run from 0xf0 to 0xff without wrapping.
    for (std::size_t i = 0; i < id.bytes.size(); ++i)
        id.bytes[i] = static_cast<std::uint8_t>(0xf0 + i);
    EXPECT_EQ(to_hex(id.bytes), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
}

TEST(HexTextTest, HashTextReadsBack) {
    Hash hash;
    for (std::size_t i = 0; i < hash.bytes.size(); ++i)
        hash.bytes[i] = static_cast<std::uint8_t>(0xd0 + i);
    EXPECT_EQ(parse_hash_hex(to_hex(hash.bytes)), hash);
}

TEST(HexTextTest, HashTextRefusesOtherTexts) {
    const std::string good(64, 'a');
    // Besides the empty text: 63 digits, 65 digits, an upper-case digit, a letter beyond f and a
    // trailing space.
    for (const std::string& text : {std::string(), good.substr(1), good + "a", "A" + good.substr(1),
                                    "g" + good.substr(1), good.substr(1) + " "}) {
        EXPECT_EQ(parse_hash_hex(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace velmora::state::hex_text_test
