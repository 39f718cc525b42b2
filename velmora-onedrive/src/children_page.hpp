#pragma once
// ChildrenPage: one page of a Graph folder listing ("children"), as the listing reads it.
//
// Of each item of "value" only "name" and "folder" count: an item without a string name is
// skipped, and an item is a folder when it has a "folder" member that is not null.
// "@odata.nextLink" is the full address of the next page; without it the page is the last.
//
// A reply without the page's shape (not JSON, not an object, "value" missing or not an
// array, a next link that is not a string) is Backend "children <folder>: pagina dell'elenco
// non leggibile": a listing is never taken for finished on a page that was not read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/result.hpp>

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

[[nodiscard]] storage::Result<ChildrenPage> parse_children_page(std::string_view folder,
                                                                std::string_view text);

}  // namespace velmora::onedrive
