/*
 * Compares whole strings rather than parsed JSON, so member order, missing blanks and escapes in
 * the request arguments are all fixed here.
 */
#include "dropbox_args.hpp"

#include <gtest/gtest.h>

namespace velmora::dropbox::dropbox_args_test {
namespace {

TEST(DropboxArgsTest, MembersComeInByteOrderWithoutBlanks) {
    EXPECT_EQ(
        upload_arg("/disks/d1/obj/a"),
        R"({"mode":"overwrite","mute":true,"path":"/disks/d1/obj/a","strict_conflict":false})");
    EXPECT_EQ(path_arg("/catalog"), R"({"path":"/catalog"})");
    EXPECT_EQ(list_folder_arg(""), R"({"path":"","recursive":true})");
    EXPECT_EQ(list_folder_continue_arg("AAB-c_d"), R"({"cursor":"AAB-c_d"})");
}

TEST(DropboxArgsTest, HeaderArgumentsStayAscii) {
    // The bytes c3 a8 are one UTF-8 character, U+00E8, hence a single escape.
    EXPECT_EQ(path_arg("/caff\xc3\xa8 \"q\"\\"), R"({"path":"/caff\u00e8 \"q\"\\"})");
}

}  // namespace
}  // namespace velmora::dropbox::dropbox_args_test
