#pragma once
// The addresses of the Drive requests, each the origin (scheme and authority, no final "/")
// followed by the request's path and query. Query values are form-urlencoded (ASCII letters,
// digits and "*-._" kept, a blank as "+", every other byte "%XX"), parameters in a fixed order.
// A file id goes into a path percent-encoded as one segment, so an id from a reply or a stored
// locator can never reach another path or the query.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::gdrive {

[[nodiscard]] std::string form_encode(std::string_view text);

// The query that finds the application-data files named exactly `name`: backslashes doubled,
// then single quotes preceded by a backslash.
[[nodiscard]] std::string name_query(std::string_view name);

// One page of up to 10 files of that name, the newest first.
[[nodiscard]] std::string name_lookup_url(std::string_view origin, std::string_view name);

// Every file of that name with its creation time, page by page.
[[nodiscard]] std::string name_matches_url(std::string_view origin, std::string_view name,
                                           std::optional<std::string_view> page_token);

// One page of up to 1000 files of the application-data folder.
[[nodiscard]] std::string listing_page_url(std::string_view origin,
                                           std::optional<std::string_view> page_token);

[[nodiscard]] std::string download_url(std::string_view origin, std::string_view file_id);

[[nodiscard]] std::string create_url(std::string_view origin);

[[nodiscard]] std::string delete_url(std::string_view origin, std::string_view file_id);

[[nodiscard]] std::string about_url(std::string_view origin);

}  // namespace velmora::gdrive
