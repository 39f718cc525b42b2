#include "list_folder_page.hpp"

#include <gtest/gtest.h>

namespace velmora::dropbox {
namespace {

using Keys = std::vector<std::string>;

TEST(ListFolderPageTest, FilesGiveTheirDisplayedPathWithoutLeadingSlashes) {
    const ListFolderPage page = read_list_folder_page(R"({
        "entries": [
            {".tag": "folder", "path_display": "/disks", "path_lower": "/disks"},
            {".tag": "file", "path_display": "/disks/D1/state", "path_lower": "/disks/d1/state"},
            {".tag": "file", "path_lower": "//disks/d1/obj/a"},
            {".tag": "deleted", "path_display": "/disks/old"},
            {".tag": "file", "path_display": 7},
            "not an object"
        ],
        "cursor": "c1", "has_more": true})");
    EXPECT_EQ(page.keys, (Keys{"disks/D1/state", "disks/d1/obj/a"}));
    EXPECT_EQ(page.cursor, "c1");
    EXPECT_TRUE(page.has_more);
}

TEST(ListFolderPageTest, MissingOrMistypedMembersMakeAnEmptyLastPage) {
    for (const char* reply : {"<html>", "", "null", "[]", R"({"entries": {}, "cursor": 5,
                              "has_more": "yes"})"}) {
        const ListFolderPage page = read_list_folder_page(reply);
        EXPECT_TRUE(page.keys.empty()) << reply;
        EXPECT_EQ(page.cursor, "") << reply;
        EXPECT_FALSE(page.has_more) << reply;
    }
}

}  // namespace
}  // namespace velmora::dropbox
