#include "children_page.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace velmora::onedrive {

namespace {

void read_items(const nlohmann::json& value, std::vector<ChildItem>& items) {
    for (const nlohmann::json& item : value) {
        if (!item.is_object()) continue;
        const auto name = item.find("name");
        if (name == item.end() || !name->is_string()) continue;
        const auto folder = item.find("folder");
        items.push_back({name->get<std::string>(), folder != item.end() && !folder->is_null()});
    }
}

}  // namespace

storage::Result<ChildrenPage> parse_children_page(std::string_view folder, std::string_view text) {
    const nlohmann::json page = nlohmann::json::parse(text, nullptr, false);
    const auto unreadable = [&] {
        return std::unexpected(storage::StorageError::backend(
            fmt::format("children {}: pagina dell'elenco non leggibile", folder)));
    };
    if (!page.is_object()) return unreadable();
    const auto value = page.find("value");
    if (value == page.end() || !value->is_array()) return unreadable();
    ChildrenPage read;
    read_items(*value, read.items);
    if (const auto next = page.find("@odata.nextLink"); next != page.end()) {
        if (!next->is_string()) return unreadable();
        read.next_link = next->get<std::string>();
    }
    return read;
}

}  // namespace velmora::onedrive
