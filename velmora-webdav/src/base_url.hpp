#pragma once
// The base address of a WebDAV back end and the forms derived from it.
//
// normalize_base_url: white space (Unicode) trimmed at both ends, then a final "/" added
// unless present; an empty or blank address gives "/".
// base_url_path: the path part of a normalised address: from the first "/" after "://" to
// the end ("/" when the host has no path); an address without "://" is returned whole.
// without_user_info: the address with any "user:password@" before its host removed, so the
// credentials of a mistyped address reach no id, request line or error text.

#include <string>
#include <string_view>

namespace velmora::webdav {

[[nodiscard]] std::string normalize_base_url(std::string_view base_url);

[[nodiscard]] std::string base_url_path(std::string_view normalized_url);

[[nodiscard]] std::string without_user_info(std::string_view url);

}  // namespace velmora::webdav
