/*
 * Checks decoding of bytes that may not be valid UTF-8, with an optional limit on the characters
 * produced. A truncated but so far valid sequence becomes one U+FFFD, while bytes that can never
 * start or continue a character are replaced one by one.
 */
#include <gtest/gtest.h>

#include <velmora/storage/utf8_lossy.hpp>

namespace velmora::storage::utf8_lossy_test {
namespace {

TEST(DecodeUtf8Lossy, EachIllFormedSubsequenceBecomesOneReplacement) {
    const struct {
        std::string_view bytes;
        std::string_view text;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"caff\xc3\xa8 \xe2\x82\xac \xf0\x9f\x98\x80", "caffè € 😀"},
        {"a\xc3", "a\uFFFD"},                    // cut inside a character
        {"\xe2\x82x", "\uFFFDx"},                // two bytes of three, then ASCII
        {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong lead, then a lone continuation
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xff", "\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.bytes;
    }
}

TEST(DecodeUtf8Lossy, StopsAfterTheCharacterLimitNeverInsideACharacter) {
    EXPECT_EQ(decode_utf8_lossy("\xc3\xa8\xc3\xa8\xc3\xa8", 2), "èè");
    // A replacement counts as one character, so U+FFFD and è use up the limit of 2 and the x is
    // left out.
    EXPECT_EQ(decode_utf8_lossy("\xff\xc3\xa8x", 2), "\uFFFDè");
    EXPECT_EQ(decode_utf8_lossy("ab", 5), "ab");
    EXPECT_EQ(decode_utf8_lossy("ab", 0), "");
}

}  // namespace
}  // namespace velmora::storage::utf8_lossy_test
