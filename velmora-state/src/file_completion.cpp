/*
 * Marks the file at a path as complete by storing a copy of its node with completo set; a path
 * that does not resolve to a file, or leads to a complete one, changes nothing and succeeds.
 */
#include <velmora/state/file_completion.hpp>

namespace velmora::state {

std::expected<void, CoreError> finish_file_node(OpenDisk& disk, std::string_view path) {
    const auto node = disk.fat.resolve_path_node(path);
    if (!node || (*node)->completo) {
        return {};
    }
    FileNode complete = **node;
    complete.completo = true;
    if (auto written = disk.fat.fat_update_node(path, std::move(complete)); !written) {
        return std::unexpected(CoreError::from_fat(written.error()));
    }
    return {};
}

}  // namespace velmora::state
