#include <gtest/gtest.h>

#include <velmora/core/hex_text.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::core {
namespace {

TEST(HexTextTest, WritesEachByteAsTwoLowerCaseDigits) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
    EXPECT_EQ(to_hex(bytes), "000fa0ff5c");
    EXPECT_EQ(to_hex({}), "");
}

TEST(HexTextTest, DiskIdGivesThirtyTwoCharacters) {
    DiskId id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i)
        id.bytes[i] = static_cast<std::uint8_t>(0xf0 + i);
    EXPECT_EQ(to_hex(id.bytes), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
}

}  // namespace
}  // namespace velmora::core
