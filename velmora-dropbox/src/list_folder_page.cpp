#include "list_folder_page.hpp"

#include <nlohmann/json.hpp>
#include <optional>

namespace velmora::dropbox {
namespace {

std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> file_key(const nlohmann::json& entry) {
    if (!entry.is_object() || string_member(entry, ".tag") != "file") return std::nullopt;
    std::optional<std::string> path = string_member(entry, "path_display");
    if (!path) path = string_member(entry, "path_lower");
    if (!path) return std::nullopt;
    path->erase(0, path->find_first_not_of('/'));
    return path;
}

}  // namespace

storage::Result<ListFolderPage> read_list_folder_page(std::string_view reply_text) {
    const nlohmann::json reply = nlohmann::json::parse(reply_text, nullptr, false);
    const auto unreadable = [] {
        return std::unexpected(
            storage::StorageError::backend("list_folder: pagina dell'elenco non leggibile"));
    };
    if (!reply.is_object()) return unreadable();
    const auto entries = reply.find("entries");
    const auto more = reply.find("has_more");
    if (entries == reply.end() || !entries->is_array() || more == reply.end() ||
        !more->is_boolean()) {
        return unreadable();
    }
    ListFolderPage page;
    page.has_more = more->get<bool>();
    page.cursor = string_member(reply, "cursor").value_or("");
    if (page.has_more && !string_member(reply, "cursor")) return unreadable();
    for (const nlohmann::json& entry : *entries) {
        if (std::optional<std::string> key = file_key(entry)) page.keys.push_back(std::move(*key));
    }
    return page;
}

}  // namespace velmora::dropbox
