#include <velmora/storage/url_origin.hpp>

#include <algorithm>
#include <cctype>

namespace velmora::storage {

std::string url_origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == url.npos || scheme_end == 0) return {};
    const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
    std::string origin(url.substr(0, authority_end));
    std::ranges::transform(origin, origin.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

}  // namespace velmora::storage
