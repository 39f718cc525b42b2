#pragma once
// The origin of a URL as bearer tokens are scoped to it: the scheme, "://" and the authority
// (everything up to the first "/", "?" or "#"), lower-cased. Empty when the text has no
// "scheme://".

#include <string>
#include <string_view>

namespace velmora::storage {

[[nodiscard]] std::string url_origin(std::string_view url);

}  // namespace velmora::storage
