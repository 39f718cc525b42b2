/*
 * Pins the exact text that paths, access masks and optional handles turn into.
 */
#include "callback_texts.hpp"

#include <gtest/gtest.h>

namespace velmora::mount::callback_texts_test {
namespace {

TEST(CallbackTexts, WinfspPathsBecomeDiskPaths) {
    EXPECT_EQ(winfsp_path_to_utf8(u"\\"), "/");
    EXPECT_EQ(winfsp_path_to_utf8(u""), "/");
    EXPECT_EQ(winfsp_path_to_utf8(u"\\Docs\\a.txt"), "/Docs/a.txt");
    EXPECT_EQ(winfsp_path_to_utf8(u"\\Caff\u00e8 "), "/Caff\xc3\xa8 ");
    // Spelled as an array because a literal cannot escape a lone surrogate; it comes out as U+FFFD
    // and the x after it survives.
    const char16_t lone_surrogate[] = {u'\\', 0xD800, u'x', 0};
    EXPECT_EQ(winfsp_path_to_utf8(lone_surrogate), "/\xef\xbf\xbdx");
}

TEST(CallbackTexts, AccessMaskNamesItsBits) {
    // Bits 0x8, 0x80, 0x20000 and 0x100000 are set too but get no name; only the hex shows them.
    EXPECT_EQ(access_mask_text(0x12019F), "0x12019f[read|WRITE|APPEND|write_ea|write_attr]");
    EXPECT_EQ(access_mask_text(0), "0x0[]");
    EXPECT_EQ(access_mask_text(0x52010000),
              "0x52010000[delete|GENERIC_WRITE|GENERIC_ALL|"
              "MAXIMUM_ALLOWED]");
}

TEST(CallbackTexts, HandlesPrintAsOptions) {
    EXPECT_EQ(handle_text(7), "Some(7)");
    EXPECT_EQ(handle_text(std::nullopt), "None");
}

}  // namespace
}  // namespace velmora::mount::callback_texts_test
