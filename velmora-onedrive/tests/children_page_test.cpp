#include "children_page.hpp"

#include <gtest/gtest.h>

namespace velmora::onedrive {
namespace {

TEST(ParseChildrenPage, ReadsNamesFoldersAndTheNextPage) {
    const ChildrenPage page = parse_children_page(R"({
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
    EXPECT_EQ(
        page.items,
        (std::vector<ChildItem>{
            {"obj", true}, {"state", false}, {"vuota", true}, {"nulla", false}, {"caffè", false}}));
    EXPECT_EQ(page.next_link, "https://graph.microsoft.com/v1.0/next?$skiptoken=a");
}

TEST(ParseChildrenPage, AnythingElseIsALastPageWithoutItems) {
    for (const std::string_view text :
         {R"({"value": {"name": "a"}})", R"({"@odata.nextLink": 5})", R"([{"name": "a"}])",
          "<html>no</html>", R"({"value": [{"name": "a"})", ""}) {
        const ChildrenPage page = parse_children_page(text);
        EXPECT_EQ(page, ChildrenPage{}) << text;
    }
    EXPECT_EQ(parse_children_page(R"({"@odata.nextLink": "https://g/next"})").next_link,
              "https://g/next");
}

}  // namespace
}  // namespace velmora::onedrive
