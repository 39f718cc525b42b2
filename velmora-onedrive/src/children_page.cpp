#include "children_page.hpp"

#include <nlohmann/json.hpp>

namespace velmora::onedrive {

namespace {

void read_items(const nlohmann::json& value, std::vector<ChildItem>& items) {
    if (!value.is_array()) return;
    for (const nlohmann::json& item : value) {
        if (!item.is_object()) continue;
        const auto name = item.find("name");
        if (name == item.end() || !name->is_string()) continue;
        const auto folder = item.find("folder");
        items.push_back({name->get<std::string>(), folder != item.end() && !folder->is_null()});
    }
}

}  // namespace

ChildrenPage parse_children_page(std::string_view text) {
    const nlohmann::json page = nlohmann::json::parse(text, nullptr, false);
    ChildrenPage read;
    if (!page.is_object()) return read;
    if (const auto value = page.find("value"); value != page.end()) read_items(*value, read.items);
    if (const auto next = page.find("@odata.nextLink"); next != page.end() && next->is_string()) {
        read.next_link = next->get<std::string>();
    }
    return read;
}

}  // namespace velmora::onedrive
