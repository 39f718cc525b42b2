#include <gtest/gtest.h>

#include <velmora/desktop/page_path_text.hpp>

namespace velmora::desktop::page_path_text_test {
namespace {

const std::string kFffd = "\uFFFD";

TEST(PagePathTextTest, BytesThatAreNotUtf8AndRealReplacementsAreEscapedAndComeBack) {
    struct Case {
        std::string path;
        std::string text;
    };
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
        EXPECT_EQ(path_of_page_text(c.text), c.path) << c.text;
    }
}

TEST(PagePathTextTest, ATypedReplacementWithoutTwoDigitsStaysItself) {
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/" + kFffd, "/tmp/" + kFffd},
        {"/tmp/" + kFffd + "F", "/tmp/" + kFffd + "F"},
        {"/tmp/" + kFffd + "zz", "/tmp/" + kFffd + "zz"},
        {"/tmp/" + kFffd + "ff", "/tmp/\xFF"},
    };
    for (const auto& [text, path] : cases) EXPECT_EQ(path_of_page_text(text), path) << text;
}

}  // namespace
}  // namespace velmora::desktop::page_path_text_test
