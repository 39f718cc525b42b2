/*
 * Pins the text form of a disk id, 32 lowercase hex digits with the first byte first, and checks
 * that parsing accepts that form and gives the same id back.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/state/disk_id_text.hpp>

namespace velmora::state::disk_id_text_test {
namespace {

TEST(DiskIdTextTest, ThirtyTwoLowercaseDigitsInByteOrder) {
    DiskId same;
    same.bytes.fill(0xAB);
    EXPECT_EQ(disk_id_text(same), "abababababababababababababababab");

    DiskId counting;
    for (std::size_t i = 0; i < counting.bytes.size(); ++i) {
        // 17 is 0x11, so byte i prints as the same digit twice, up to 15 * 17 = 255 for "ff", and
        // a misplaced byte shows at once.
        counting.bytes[i] = static_cast<std::uint8_t>(i * 17);
    }
    const std::string text = disk_id_text(counting);
    EXPECT_EQ(text, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(parse_disk_id(text), counting);
}

TEST(DiskIdTextTest, OnlyTheExactTextFormParses) {
    const std::string valid = "00112233445566778899aabbccddeeff";
    // The first three have 0, 31 and 33 characters. The rest keep the length at 32, so only a
    // character check can refuse them.
    const std::string refused[] = {
        "",
        valid.substr(1),
        valid + "0",
        "00112233445566778899AABBCCDDEEFF",
        "00112233445566778899aabbccddeefg",
        "0011223344556677-8899aabbccddeef",
        " 0112233445566778899aabbccddeeff",
    };
    for (const std::string& text : refused) {
        EXPECT_EQ(parse_disk_id(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace velmora::state::disk_id_text_test
