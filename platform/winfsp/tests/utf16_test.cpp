/*
 * Checks the conversions between UTF-8 and UTF-16, which treat bad input differently: malformed
 * UTF-8 is refused with an empty result, while malformed UTF-16 is still converted, with a
 * replacement for each bad unit.
 */
#include <gtest/gtest.h>

#include <velmora/winfsp/utf16.hpp>

namespace velmora::winfsp::utf16_test {
namespace {

TEST(Utf16, WellFormedTextRoundTrips) {
    // The last text is given its length of 6, since a plain literal would end at the embedded nul.
    const std::string texts[] = {
        "",
        "\\Docs\\a.txt",
        "caff\xC3\xA8",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80 smile",
        "\xF4\x8F\xBF\xBF",
        std::string("nul\0in", 6),
    };
    for (const auto& text : texts) {
        const auto wide = utf16_from_utf8(text);
        ASSERT_TRUE(wide) << text;
        EXPECT_EQ(utf8_from_utf16(*wide), text);
    }
    // A round trip alone would also pass if both directions shared an error, so one result is
    // compared with a known surrogate pair.
    EXPECT_EQ(*utf16_from_utf8("\xF0\x9F\x98\x80"), u"\U0001F600");
}

TEST(Utf16, RefusesTextThatIsNotUtf8) {
    const std::string texts[] = {
        "\x80",              // continuation without a lead
        "\xC0\x80",          // overlong
        "\xE0\x80\x80",      // overlong
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xE2\x82",          // cut short
        "\xC3\x28",          // bad continuation
        "\xFF",
    };
    for (const auto& text : texts) {
        EXPECT_FALSE(utf16_from_utf8(text)) << ::testing::PrintToString(text);
    }
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
    const std::u16string lone_high = {u'a', char16_t(0xD800), u'b'};
    const std::u16string lone_low = {char16_t(0xDC00)};
    const std::u16string high_at_end = {u'x', char16_t(0xDBFF)};
    // The expected text is split in two because a hex escape takes every hex digit after it, and
    // the b would become part of the last one.
    EXPECT_EQ(utf8_from_utf16(lone_high),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_from_utf16(lone_low), "\xEF\xBF\xBD");
    EXPECT_EQ(utf8_from_utf16(high_at_end), "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmora::winfsp::utf16_test
