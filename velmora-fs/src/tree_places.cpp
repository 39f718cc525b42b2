/*
 * Finds what is open or waiting at or below a path, and cuts it off when the file goes away.
 * place_of records both spellings of the base, part_below tests one path against them, and
 * occupants_of applies that test to the handles and waiting contents.
 */
#include "tree_places.hpp"

#include <velmora/state/open_disk.hpp>

namespace velmora::fs {

TreePlace place_of(const FsState& fs, std::string_view path) {
    TreePlace place{.written = std::string(path), .spelled = std::nullopt};
    if (auto spelled = state::fat_dir_entry(fs.disk, path)) place.spelled = std::move(*spelled);
    return place;
}

bool at_or_below(std::string_view path, std::string_view base) {
    if (!path.starts_with(base)) return false;
    // The slash test keeps siblings out: "/docs2" starts with "/docs" but does not lie below it.
    return path.size() == base.size() || path[base.size()] == '/';
}

std::string part_after(std::string_view path, std::string_view base) {
    // Requires at_or_below(path, base); the extra 1 skips the slash, so "/docs/x/a" after "/docs"
    // gives "x/a".
    return path.size() == base.size() ? std::string() : std::string(path.substr(base.size() + 1));
}

std::optional<std::string> part_below(const FsState& fs, const TreePlace& base,
                                      std::string_view path) {
    // Tried first because it needs no table entry, so a path the table does not know can still
    // match.
    if (at_or_below(path, base.written)) return part_after(path, base.written);
    if (!base.spelled) return std::nullopt;
    const auto spelled = state::fat_dir_entry(fs.disk, path);
    if (!spelled || !at_or_below(*spelled, *base.spelled)) return std::nullopt;
    return part_after(*spelled, *base.spelled);
}

std::string joined_below(std::string_view base, std::string_view part) {
    std::string path(base);
    if (!part.empty()) {
        path += '/';
        path += part;
    }
    return path;
}

PlaceOccupants occupants_of(const FsState& fs, const TreePlace& place) {
    PlaceOccupants occupants;
    for (const auto& [id, file] : fs.handles) {
        // A detached content belongs to a file already gone, so a later file of the same name must
        // not claim its handle.
        if (file.version || file.content->detached) continue;
        if (auto part = part_below(fs, place, file.path)) {
            occupants.handles.emplace_back(id, std::move(*part));
        }
    }
    for (const auto& [key, content] : fs.unstaged_files) {
        if (auto part = part_below(fs, place, key)) occupants.unstaged.emplace_back(key, *part);
    }
    return occupants;
}

void detach_occupants(FsState& fs, const PlaceOccupants& occupants) {
    for (const auto& [id, part] : occupants.handles) fs.handles.at(id).content->detached = true;
    for (const auto& [key, part] : occupants.unstaged) fs.unstaged_files.erase(key);
}

}  // namespace velmora::fs
