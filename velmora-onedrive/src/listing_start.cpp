#include "listing_start.hpp"

#include "graph_path.hpp"

namespace velmora::onedrive {

ListingStart listing_start(std::string_view prefix) {
    const std::string_view trimmed = trim_slashes(prefix);
    if (trimmed.empty() || prefix.ends_with('/')) return {std::string(trimmed), ""};
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return {"", std::string(trimmed)};
    return {std::string(trimmed.substr(0, slash)), std::string(trimmed.substr(slash + 1))};
}

}  // namespace velmora::onedrive
