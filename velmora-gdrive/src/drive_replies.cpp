#include "drive_replies.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <velmora/storage/body_excerpt.hpp>
#include <velmora/storage/decimal_count.hpp>

namespace velmora::gdrive {

using nlohmann::json;
using storage::Result;
using storage::StorageError;

namespace {

json parse_or_discarded(std::string_view body) {
    return json::parse(body, nullptr, /*allow_exceptions=*/false);
}

// The member's text, or empty when the member is missing or not a string.
std::string text_member(const json& object, std::string_view name) {
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) return {};
    return member->get<std::string>();
}

bool has_text_member(const json& object, std::string_view name) {
    const auto member = object.find(name);
    return member != object.end() && member->is_string();
}

std::optional<std::uint64_t> byte_count(const json& object, std::string_view name) {
    const auto member = object.find(name);
    if (member == object.end()) return std::nullopt;
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    if (member->is_string())
        return storage::parse_decimal_count(member->get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace

Result<FilePage> parse_file_page(std::string_view what, std::string_view body) {
    const json page = parse_or_discarded(body);
    const auto unreadable = [&] {
        return std::unexpected(
            StorageError::backend(fmt::format("{}: pagina dell'elenco non leggibile", what)));
    };
    if (!page.is_object()) return unreadable();
    const auto files = page.find("files");
    if (files == page.end() || !files->is_array()) return unreadable();
    FilePage result;
    for (const json& entry : *files) {
        if (!entry.is_object() || !has_text_member(entry, "name") ||
            !has_text_member(entry, "id")) {
            continue;
        }
        result.files.push_back({text_member(entry, "name"), text_member(entry, "id"),
                                text_member(entry, "createdTime")});
    }
    if (const auto next = page.find("nextPageToken"); next != page.end()) {
        if (!next->is_string()) return unreadable();
        result.next_page_token = next->get<std::string>();
    }
    return result;
}

Result<CreatedFile> parse_created_file(std::string_view key, std::string_view body) {
    json reply;
    try {
        reply = json::parse(body);
    } catch (const json::exception& error) {
        return std::unexpected(StorageError::backend(
            fmt::format("create {}: {}", key, storage::body_excerpt(error.what()))));
    }
    if (!reply.is_object() || !has_text_member(reply, "id")) {
        return std::unexpected(StorageError::backend("create senza id"));
    }
    return CreatedFile{text_member(reply, "id"), text_member(reply, "createdTime")};
}

storage::QuotaInfo parse_quota(std::string_view body) {
    const json about = parse_or_discarded(body);
    if (!about.is_object()) return {};
    const auto quota = about.find("storageQuota");
    if (quota == about.end() || !quota->is_object()) return {};
    return {byte_count(*quota, "usage"), byte_count(*quota, "limit"), std::nullopt};
}

}  // namespace velmora::gdrive
