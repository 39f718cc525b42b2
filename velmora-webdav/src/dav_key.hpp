#pragma once
// Object keys and server hrefs as the WebDAV back end places them in URLs.
//
// A key travels as a URL path below the base address. is_safe_key refuses what could make it
// name another resource or bend the request: a ".." segment, "?", "#" and control characters
// (checked on caller keys before a request and on keys decoded from server hrefs before use).
// strip_slashes drops "/" at both ends; percent_decode turns each "%" followed by two
// hexadecimal digits into that byte and leaves every other byte as it is.

#include <string>
#include <string_view>

namespace velmora::webdav {

[[nodiscard]] bool is_safe_key(std::string_view key);

[[nodiscard]] std::string_view strip_slashes(std::string_view text);

[[nodiscard]] std::string_view strip_leading_slashes(std::string_view text);

[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace velmora::webdav
