#pragma once
// ChildrenPage: one page of a Graph folder listing ("children"), as the listing reads it.
//
// Of each item of "value" only "name" and "folder" count: an item without a string name is
// skipped, and an item is a folder when it has a "folder" member that is not null.
// "@odata.nextLink", when a string, is the full address of the next page. A missing or
// non-array "value" gives no items; a text that is not JSON is a page with no items and no
// next page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::onedrive {

struct ChildItem {
    std::string name;
    bool is_folder = false;

    bool operator==(const ChildItem&) const = default;
};

struct ChildrenPage {
    std::vector<ChildItem> items;
    std::optional<std::string> next_link;

    bool operator==(const ChildrenPage&) const = default;
};

[[nodiscard]] ChildrenPage parse_children_page(std::string_view text);

}  // namespace velmora::onedrive
