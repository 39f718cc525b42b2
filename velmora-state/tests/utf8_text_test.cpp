#include <gtest/gtest.h>

#include <velmora/state/utf8_text.hpp>

namespace velmora::state::utf8_text_test {
namespace {

TEST(Utf8TextTest, EachIllFormedSubpartBecomesOneReplacement) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"caff\u00e8 \u20ac \U0001F600", "caff\u00e8 \u20ac \U0001F600"},
        {"a\xff"
         "b",
         "a\uFFFD"
         "b"},
        {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong lead, then a lone continuation
        {"\xe0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // overlong three-byte form
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xe2\x82"
         "x",
         "\uFFFD"
         "x"},                                             // truncated sequence
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xf0\x9f\x98", "\uFFFD"},                        // cut at the end
    };
    for (const auto& [text, repaired] : cases) {
        EXPECT_EQ(replace_invalid_utf8(text), repaired) << text;
        EXPECT_EQ(is_valid_utf8(text), text == repaired) << text;
    }
}

TEST(Utf8TextTest, TrimsUnicodeWhiteSpaceAtTheEndOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"line\n", "line"},
        {" a b \t\r\n\v\f", " a b"},
        {"x\u00a0\u2003\u3000\u2028\u0085", "x"},
        {"x\u200b", "x\u200b"},  // zero-width space is not white space
        {"\n\n", ""},
        {"", ""},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim_trailing_white_space(text), trimmed) << text;
    }
}

TEST(Utf8TextTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" Foto ", "Foto"},
        {"\t\u00a0\u3000Foto bella\u2029\n", "Foto bella"},
        {"\u200bFoto", "\u200bFoto"},
        {" \t \u2003", ""},
        {"", ""},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim_white_space(text), trimmed) << text;
    }
}

}  // namespace
}  // namespace velmora::state::utf8_text_test
