#include <velmora/core/local_state_dir.hpp>

#include "local_files.hpp"

namespace velmora::core {

namespace {

std::filesystem::path state_path(const std::filesystem::path& dir) {
    return dir / "state";
}

std::filesystem::path unpublished_path(const std::filesystem::path& dir) {
    return dir / "unpublished";
}

}  // namespace

void write_state_file(const LocalStateDir& folder, std::span<const std::uint8_t> bytes) {
    // The only copy of a state the storages did not take: flushed before it replaces the old.
    (void)replace_file(state_path(folder.dir), folder.dir / ".state.tmp", bytes, Flush::Yes);
}

std::optional<std::vector<std::uint8_t>> read_state_file(const LocalStateDir& folder) {
    auto bytes = read_whole_file(state_path(folder.dir));
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

bool state_file_exists(const LocalStateDir& folder) {
    return file_exists(state_path(folder.dir));
}

bool local_state_present(const LocalStateDir& folder) {
    return local_state_exists_at(folder.dir);
}

bool local_state_exists_at(const std::filesystem::path& dir) {
    return file_exists(state_path(dir)) || file_exists(unpublished_path(dir));
}

bool mark_unpublished(const LocalStateDir& folder) {
    if (!state_file_exists(folder)) return false;
    remove_file(state_path(folder.dir));
    (void)create_empty_file(unpublished_path(folder.dir));
    return true;
}

void clear_local_state(const LocalStateDir& folder) {
    remove_file(state_path(folder.dir));
    remove_file(unpublished_path(folder.dir));
}

}  // namespace velmora::core
