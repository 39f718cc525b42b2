#include "url_origin.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace velmora::onedrive {

namespace {

// "scheme://authority" of an absolute URL.
std::optional<std::string_view> origin_of(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    const std::size_t authority_end = url.find_first_of("/?#", scheme_end + 3);
    const std::string_view origin = url.substr(0, authority_end);
    if (origin.size() == scheme_end + 3) return std::nullopt;
    return origin;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

bool same_origin(std::string_view url, std::string_view other) {
    const std::optional<std::string_view> first = origin_of(url);
    const std::optional<std::string_view> second = origin_of(other);
    return first && second && equal_ignoring_case(*first, *second);
}

}  // namespace velmora::onedrive
