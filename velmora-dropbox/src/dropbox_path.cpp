#include "dropbox_path.hpp"

namespace velmora::dropbox {
namespace {

std::string_view without_leading_slashes(std::string_view text) {
    const auto first = text.find_first_not_of('/');
    return first == text.npos ? std::string_view{} : text.substr(first);
}

std::string folder_path(std::string_view remainder) {
    return remainder.empty() ? std::string() : std::string("/").append(remainder);
}

}  // namespace

std::optional<std::string> dropbox_key_path(std::string_view key) {
    const std::string_view rest = without_leading_slashes(key);
    if (rest.empty()) return std::nullopt;
    return std::string("/").append(rest);
}

std::string_view prefix_remainder(std::string_view prefix) {
    std::string_view rest = without_leading_slashes(prefix);
    while (rest.ends_with('/')) rest.remove_suffix(1);
    return rest;
}

ListingStart listing_start(std::string_view prefix) {
    const std::string_view remainder = prefix_remainder(prefix);
    if (remainder.empty() || without_leading_slashes(prefix).ends_with('/')) {
        return {folder_path(remainder), ""};
    }
    const auto slash = remainder.rfind('/');
    const std::string_view parent =
        slash == remainder.npos ? std::string_view{} : remainder.substr(0, slash);
    return {folder_path(parent), std::string(remainder)};
}

}  // namespace velmora::dropbox
