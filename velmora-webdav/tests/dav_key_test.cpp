#include "dav_key.hpp"

#include <gtest/gtest.h>

namespace velmora::webdav::dav_key_test {
namespace {

TEST(DavKey, RefusesKeysThatCouldNameAnotherResource) {
    for (const std::string_view key :
         {"disks/d1/obj/ab", "catalog", "a b/è", "a/..b/c", "a/.../c", "..a", "", "/a/b/"}) {
        EXPECT_TRUE(is_safe_key(key)) << key;
    }
    const std::string_view unsafe[] = {
        "..",  "a/../b", "a/..", "../a",  "/a/../",
        "a?b", "a#b",    "a\nb", "a\x7f", std::string_view("a\0b", 3)};
    for (const std::string_view key : unsafe) {
        EXPECT_FALSE(is_safe_key(key)) << key;
    }
}

TEST(DavKey, StripsSlashes) {
    EXPECT_EQ(strip_slashes("//a/b//"), "a/b");
    EXPECT_EQ(strip_slashes("///"), "");
    EXPECT_EQ(strip_leading_slashes("//a/b/"), "a/b/");
}

TEST(DavKey, PercentDecodingTakesOnlyWholeEscapes) {
    const struct {
        std::string_view text;
        std::string_view decoded;
    } cases[] = {
        {"%41b%2fc%2F", "Ab/c/"}, {"a%20b", "a b"}, {"%c3%a8", "\xc3\xa8"},
        {"100%", "100%"},         {"%4", "%4"},     {"%zz%41", "%zzA"},
        {"%%41", "%A"},           {"%ff", "\xff"},  {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
    }
}

}  // namespace
}  // namespace velmora::webdav::dav_key_test
