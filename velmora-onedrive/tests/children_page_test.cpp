#include "children_page.hpp"

#include <gtest/gtest.h>

namespace velmora::onedrive::children_page_test {
namespace {

TEST(ParseChildrenPage, ReadsNamesFoldersAndTheNextPage) {
    const storage::Result<ChildrenPage> page = parse_children_page("obj", R"({
        "@odata.context": "x",
        "value": [
            {"name": "obj", "folder": {"childCount": 3}},
            {"name": "state", "file": {}, "size": 12},
            {"name": "vuota", "folder": {}},
            {"name": "nulla", "folder": null},
            {"folder": {}},
            {"name": 7},
            "not an item",
            {"name": "caffè"}
        ],
        "@odata.nextLink": "https://graph.microsoft.com/v1.0/next?$skiptoken=a"})");
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(
        page->items,
        (std::vector<ChildItem>{
            {"obj", true}, {"state", false}, {"vuota", true}, {"nulla", false}, {"caffè", false}}));
    EXPECT_EQ(page->next_link, "https://graph.microsoft.com/v1.0/next?$skiptoken=a");
}

TEST(ParseChildrenPage, AReplyWithoutThePagesShapeIsUnreadable) {
    for (const std::string_view text :
         {R"({"value": {"name": "a"}})", R"({"@odata.nextLink": "https://g/next"})",
          R"({"value": [], "@odata.nextLink": 5})", R"([{"name": "a"}])", "<html>no</html>",
          R"({"value": [{"name": "a"})", "", "null"}) {
        EXPECT_EQ(parse_children_page("disks/d1", text),
                  std::unexpected(storage::StorageError::backend(
                      "children disks/d1: pagina dell'elenco non leggibile")))
            << text;
    }
}

TEST(ParseChildrenPage, AnEmptyValueWithoutANextLinkIsTheLastPage) {
    EXPECT_EQ(parse_children_page("obj", R"({"value": []})"), ChildrenPage{});
}

}  // namespace
}  // namespace velmora::onedrive::children_page_test
