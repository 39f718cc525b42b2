#pragma once
// How keys, prefixes and folder paths become Microsoft Graph addresses below the
// application's own folder ("special/approot"), addressed by path.
//
// trim_slashes drops every "/" at both ends. checked_key gives the trimmed key, or a Backend
// error for a key that names nothing (empty or only "/": it would address the application
// folder itself) or holds a "." or ".." segment (HTTP clients fold those, so the request
// would reach another item). item_url joins the base, the encoded path and the action word
// ("content", "children", "createUploadSession"); an empty path is the application folder.
// delete_url is the path's address without an action word.

#include <string>
#include <string_view>
#include <velmora/storage/result.hpp>

namespace velmora::onedrive {

[[nodiscard]] std::string_view trim_slashes(std::string_view text);

[[nodiscard]] storage::Result<std::string> checked_key(std::string_view key);

[[nodiscard]] bool has_dot_segment(std::string_view path);

[[nodiscard]] std::string item_url(std::string_view base, std::string_view trimmed_path,
                                   std::string_view action);

[[nodiscard]] std::string delete_url(std::string_view base, std::string_view trimmed_path);

}  // namespace velmora::onedrive
