#pragma once
// listing_start: where a listing of a prefix begins. A prefix that ends in "/" (or names
// the application folder: empty or only "/") is that folder, walked whole. Any other prefix
// ("disks/d1") begins at its parent folder ("disks"), taking from it only the members whose
// names begin with the last segment ("d1", so "d10" too), as keys that begin with the prefix.

#include <string>
#include <string_view>

namespace velmora::onedrive {

struct ListingStart {
    std::string folder;       // trimmed; empty for the application folder
    std::string name_prefix;  // what the first folder's member names must begin with

    bool operator==(const ListingStart&) const = default;
};

[[nodiscard]] ListingStart listing_start(std::string_view prefix);

}  // namespace velmora::onedrive
