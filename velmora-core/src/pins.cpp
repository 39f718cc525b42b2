#include <velmora/core/pins.hpp>

#include "tree_files.hpp"

namespace velmora::core {

namespace {

std::string_view trimmed_slashes(std::string_view path) {
    const std::size_t first = path.find_first_not_of('/');
    if (first == std::string_view::npos) {
        return {};
    }
    return path.substr(first, path.find_last_not_of('/') - first + 1);
}

bool at_or_below(std::string_view path, std::string_view top) {
    return top.empty() || path == top ||
           (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

}  // namespace

std::vector<std::string> paths_under(const OpenDisk& disk, std::string_view path) {
    const std::string_view top = trimmed_slashes(path);
    std::vector<std::string> paths;
    for (TreeFile& file : tree_files_by_path(disk.fat)) {
        if (at_or_below(file.path, top)) {
            paths.push_back(std::move(file.path));
        }
    }
    return paths;
}

std::expected<void, CoreError> unpin_path(const OpenDisk& disk, std::string_view path) {
    const auto node = disk.fat.resolve_path_node(path);
    if (!node) {
        return std::unexpected(CoreError::from_fat(node.error()));
    }
    if (disk.chunk_cache) {
        for (const storage::ChunkRef& chunk : (*node)->chunks) {
            unmark_pinned(*disk.chunk_cache, chunk.id);
        }
    }
    return {};
}

std::expected<std::uint64_t, CoreError> unpin_paths(const OpenDisk& disk, std::string_view path) {
    const std::vector<std::string> paths = paths_under(disk, path);
    for (const std::string& file : paths) {
        if (auto unpinned = unpin_path(disk, file); !unpinned) {
            return std::unexpected(unpinned.error());
        }
    }
    return paths.size();
}

}  // namespace velmora::core
