/*
 * Checks the reader of one listing reply, which skips odd entries but refuses a reply whose
 * overall shape is wrong.
 */
#include "list_folder_page.hpp"

#include <gtest/gtest.h>

namespace velmora::dropbox::list_folder_page_test {
namespace {

using Keys = std::vector<std::string>;

TEST(ListFolderPageTest, FilesGiveTheirDisplayedPathWithoutLeadingSlashes) {
    // Two of six entries give keys. The first keeps the capital D1 of its displayed path; the
    // second has no displayed path, so path_lower serves and loses both slashes. The numeric path
    // and the bare string are passed over without failing the page.
    const storage::Result<ListFolderPage> page = read_list_folder_page(R"({
        "entries": [
            {".tag": "folder", "path_display": "/disks", "path_lower": "/disks"},
            {".tag": "file", "path_display": "/disks/D1/state", "path_lower": "/disks/d1/state"},
            {".tag": "file", "path_lower": "//disks/d1/obj/a"},
            {".tag": "deleted", "path_display": "/disks/old"},
            {".tag": "file", "path_display": 7},
            "not an object"
        ],
        "cursor": "c1", "has_more": true})");
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->keys, (Keys{"disks/D1/state", "disks/d1/obj/a"}));
    EXPECT_EQ(page->cursor, "c1");
    EXPECT_TRUE(page->has_more);
}

TEST(ListFolderPageTest, TheLastPageNeedsNoCursor) {
    // A cursor is needed just to ask for more, so it may be absent when has_more is false.
    const storage::Result<ListFolderPage> page =
        read_list_folder_page(R"({"entries": [], "has_more": false})");
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_TRUE(page->keys.empty());
    EXPECT_FALSE(page->has_more);
}

TEST(ListFolderPageTest, AReplyWithoutThePagesShapeIsUnreadable) {
    // Covers bodies that are not JSON or not an object, members missing or of the wrong type, and
    // has_more true without a usable cursor.
    for (const char* reply :
         {"<html>", "", "null", "[]", R"({"entries": [], "cursor": "c"})",
          R"({"entries": {}, "cursor": "c", "has_more": false})",
          R"({"cursor": "c", "has_more": false})",
          R"({"entries": [], "cursor": "c", "has_more": "yes"})",
          R"({"entries": [], "cursor": 5, "has_more": true})",
          R"({"entries": [], "has_more": true})", R"({"entries": [], "has_more": tr)"}) {
        EXPECT_EQ(read_list_folder_page(reply),
                  std::unexpected(storage::StorageError::backend(
                      "list_folder: pagina dell'elenco non leggibile")))
            << reply;
    }
}

}  // namespace
}  // namespace velmora::dropbox::list_folder_page_test
