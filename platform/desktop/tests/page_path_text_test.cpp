/*
 * Checks the two-way mapping between a path's raw bytes and the text a page can show. A byte that
 * is not part of valid UTF-8 becomes U+FFFD and two hex digits, and decoding turns that back into
 * the byte. The tests cover the round trip, typed text that only resembles an escape, and texts
 * that name no path.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <velmora/desktop/page_path_text.hpp>

namespace velmora::desktop::page_path_text_test {
namespace {

// In UTF-8 this is the three bytes EF BF BD, which is why a real one in a path is escaped as three
// bytes.
const std::string kFffd = "\uFFFD";

TEST(PagePathTextTest, BytesThatAreNotUtf8AndRealReplacementsAreEscapedAndComeBack) {
    struct Case {
        std::string path;
        std::string text;
    };
    // Were a real U+FFFD left as it is, the third path would get the same text as the second, and
    // the two files could not be told apart.
    const Case cases[] = {
        {"/home/ada/Foto è €", "/home/ada/Foto è €"},
        {"/tmp/a\xFF", "/tmp/a" + kFffd + "FF"},
        {"/tmp/a" + kFffd + "FF", "/tmp/a" + kFffd + "EF" + kFffd + "BF" + kFffd + "BDFF"},
        {"/tmp/\xC0\xAF", "/tmp/" + kFffd + "C0" + kFffd + "AF"},  // overlong "/"
        {"/tmp/\xED\xA0\x80", "/tmp/" + kFffd + "ED" + kFffd + "A0" + kFffd + "80"},  // surrogate
        {"/tmp/\xE2\x82", "/tmp/" + kFffd + "E2" + kFffd + "82"},                     // cut short
        {"/tmp/\xF4\x90\x80\x80",
         "/tmp/" + kFffd + "F4" + kFffd + "90" + kFffd + "80" + kFffd + "80"},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_text_of_path(c.path), c.text) << c.text;
        EXPECT_EQ(path_of_page_text(c.text), std::optional(c.path)) << c.text;
    }
}

TEST(PagePathTextTest, EveryByteTheEncoderEscapesComesBack) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    for (int value = 0x80; value <= 0xFF; ++value) {
        const std::string path = std::string("/tmp/a") + static_cast<char>(value);
        // A single byte from 80 up is never valid UTF-8 after an "a". For 0xC3 the high half picks
        // "C" and the low half "3".
        const std::string text = "/tmp/a" + kFffd + kDigits[value >> 4] + kDigits[value & 0x0F];
        EXPECT_EQ(page_text_of_path(path), text) << value;
        EXPECT_EQ(path_of_page_text(text), path) << value;
    }
}

// Only bytes from 80 up are ever escaped: the digits of an ASCII byte after a typed U+FFFD are
// typed too, so no text names a NUL or a "/" in disguise.
TEST(PagePathTextTest, ATypedReplacementWithoutTheDigitsOfAnEscapedByteStaysItself) {
    // Each pair is text first, then path. Lower-case digits are decoded too, though the encoder
    // writes capitals; "+8" must not pass as a number with a sign.
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/" + kFffd, "/tmp/" + kFffd},
        {"/tmp/" + kFffd + "F", "/tmp/" + kFffd + "F"},
        {"/tmp/" + kFffd + "zz", "/tmp/" + kFffd + "zz"},
        {"/tmp/" + kFffd + "ff", "/tmp/\xFF"},
        {"/tmp/a" + kFffd + "00/zzz", "/tmp/a" + kFffd + "00/zzz"},
        {"/tmp/a" + kFffd + "2F..", "/tmp/a" + kFffd + "2F.."},
        {"/tmp/a" + kFffd + "7F", "/tmp/a" + kFffd + "7F"},
        {"/tmp/a" + kFffd + "41", "/tmp/a" + kFffd + "41"},
        {"/tmp/a" + kFffd + "+8", "/tmp/a" + kFffd + "+8"},
    };
    for (const auto& [text, path] : cases) {
        EXPECT_EQ(path_of_page_text(text), std::optional(path)) << text;
    }
}

TEST(PagePathTextTest, ATextHoldingANulNamesNoPath) {
    // Built by count, since a literal "\0" would give an empty string.
    const std::string nul(1, '\0');
    for (const std::string& text : {"/tmp/a" + nul + "/zzz", nul, "/tmp/" + kFffd + "FF" + nul}) {
        EXPECT_EQ(path_of_page_text(text), std::nullopt) << text.size();
    }
}

}  // namespace
}  // namespace velmora::desktop::page_path_text_test
