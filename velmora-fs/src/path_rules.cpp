/*
 * Recognises system folders and thumbnail files by name, ignoring ASCII case; the name tables must
 * stay lowercase for the comparisons to match.
 */
#include <array>
#include <velmora/fs/path_rules.hpp>

#include "ascii_case.hpp"

namespace velmora::fs {

namespace {

constexpr std::array<std::string_view, 2> kSystemFolders = {"system volume information",
                                                            "$recycle.bin"};
constexpr std::array<std::string_view, 3> kThumbnailNames = {"thumbs.db", "desktop.ini",
                                                             "ehthumbs.db"};

}  // namespace

bool is_system_path(std::string_view path) {
    // Leading slashes are skipped, and a path of slashes alone is not a system path.
    const std::size_t first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return false;
    const std::string lower = ascii_lowered(path.substr(first));
    for (const std::string_view folder : kSystemFolders) {
        if (lower == folder) return true;
        // Equality was ruled out above, so a character follows the prefix; requiring a slash there
        // keeps "$recycle.bin2" from matching.
        if (lower.starts_with(folder) && lower[folder.size()] == '/') return true;
    }
    return false;
}

bool is_thumbnail_db(std::string_view path) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    for (const std::string_view thumbnail : kThumbnailNames) {
        if (equals_ascii_lowered(name, thumbnail)) return true;
    }
    return false;
}

}  // namespace velmora::fs
