#include "drive_urls.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <utility>
#include <velmora/storage/percent_encoding.hpp>

namespace velmora::gdrive {

namespace {

using Parameter = std::pair<std::string_view, std::string_view>;

constexpr std::string_view kFilesPath = "/drive/v3/files";
constexpr std::string_view kInAppData = "'appDataFolder' in parents and trashed = false";

bool kept_as_is(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

std::string with_query(std::string url, std::initializer_list<Parameter> parameters) {
    char separator = '?';
    for (const auto& [name, value] : parameters) {
        url += separator;
        url += name;
        url += '=';
        url += form_encode(value);
        separator = '&';
    }
    return url;
}

std::string with_page_token(std::string url, std::optional<std::string_view> page_token) {
    if (!page_token) return url;
    return url + "&pageToken=" + form_encode(*page_token);
}

std::string file_url(std::string_view origin, std::string_view file_id) {
    return fmt::format("{}{}/{}", origin, kFilesPath, storage::percent_encode_component(file_id));
}

}  // namespace

std::string form_encode(std::string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (kept_as_is(byte)) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += fmt::format("%{:02X}", byte);
        }
    }
    return encoded;
}

std::string name_query(std::string_view name) {
    std::string escaped;
    for (const char c : name) {
        if (c == '\\' || c == '\'') escaped += '\\';
        escaped += c;
    }
    return fmt::format("name = '{}' and {}", escaped, kInAppData);
}

std::string name_lookup_url(std::string_view origin, std::string_view name) {
    return with_query(fmt::format("{}{}", origin, kFilesPath), {{"q", name_query(name)},
                                                                {"spaces", "appDataFolder"},
                                                                {"fields", "files(id,name)"},
                                                                {"orderBy", "createdTime desc"},
                                                                {"pageSize", "10"}});
}

std::string name_matches_url(std::string_view origin, std::string_view name,
                             std::optional<std::string_view> page_token) {
    return with_page_token(with_query(fmt::format("{}{}", origin, kFilesPath),
                                      {{"q", name_query(name)},
                                       {"spaces", "appDataFolder"},
                                       {"fields", "nextPageToken,files(id,name,createdTime)"},
                                       {"pageSize", "1000"}}),
                           page_token);
}

std::string listing_page_url(std::string_view origin, std::optional<std::string_view> page_token) {
    return with_page_token(with_query(fmt::format("{}{}", origin, kFilesPath),
                                      {{"q", kInAppData},
                                       {"spaces", "appDataFolder"},
                                       {"fields", "nextPageToken,files(id,name)"},
                                       {"pageSize", "1000"}}),
                           page_token);
}

std::string download_url(std::string_view origin, std::string_view file_id) {
    return with_query(file_url(origin, file_id), {{"alt", "media"}});
}

std::string create_url(std::string_view origin) {
    return with_query(fmt::format("{}/upload{}", origin, kFilesPath),
                      {{"uploadType", "multipart"}, {"fields", "id,createdTime"}});
}

std::string delete_url(std::string_view origin, std::string_view file_id) {
    return file_url(origin, file_id);
}

std::string about_url(std::string_view origin) {
    return with_query(fmt::format("{}/drive/v3/about", origin), {{"fields", "storageQuota"}});
}

}  // namespace velmora::gdrive
