#pragma once
// How keys and prefixes become Dropbox paths below the application's root.
//
// dropbox_key_path: every leading "/" removed and one put in front ("a/b" and "//a/b" both
// give "/a/b"); a trailing "/" stays. Nothing for a key that names nothing (empty or only "/").
// prefix_remainder: the prefix without its leading and trailing "/" ("" for the root).
// listing_start: the folder a listing walks for a prefix and the text its keys must begin
// with. A prefix ending in "/" is its own folder; any other is looked for in its parent folder
// ("disks/d1" walks "/disks" and keeps the keys beginning with "disks/d1"). The root is "".

#include <optional>
#include <string>
#include <string_view>

namespace velmora::dropbox {

[[nodiscard]] std::optional<std::string> dropbox_key_path(std::string_view key);

[[nodiscard]] std::string_view prefix_remainder(std::string_view prefix);

struct ListingStart {
    std::string folder_path;  // "" or "/" followed by the folder
    std::string key_prefix;   // "" keeps every key
};

[[nodiscard]] ListingStart listing_start(std::string_view prefix);

}  // namespace velmora::dropbox
