#include <velmora/state/local_state_dir.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::state {

namespace {

std::filesystem::path state_path(const std::filesystem::path& dir) {
    return dir / "state";
}

std::filesystem::path unpublished_path(const std::filesystem::path& dir) {
    return dir / "unpublished";
}

}  // namespace

std::error_code write_state_file(const LocalStateDir& folder, std::span<const std::uint8_t> bytes) {
    // The only copy of a state the storages did not take.
    return storage::write_file_durably(state_path(folder.dir), bytes);
}

std::optional<std::vector<std::uint8_t>> read_state_file(const LocalStateDir& folder) {
    auto bytes = storage::read_file(state_path(folder.dir));
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

bool state_file_exists(const LocalStateDir& folder) {
    return storage::file_exists(state_path(folder.dir));
}

bool local_state_present(const LocalStateDir& folder) {
    return local_state_exists_at(folder.dir);
}

bool local_state_exists_at(const std::filesystem::path& dir) {
    return storage::file_exists(state_path(dir)) || storage::file_exists(unpublished_path(dir));
}

bool mark_unpublished(const LocalStateDir& folder) {
    if (!state_file_exists(folder)) return false;
    // The marker first: a crash between the two steps leaves local state either way.
    (void)storage::write_file_durably(unpublished_path(folder.dir), {});
    storage::unlink_file(state_path(folder.dir));
    (void)storage::sync_folder(folder.dir);
    return true;
}

void clear_local_state(const LocalStateDir& folder) {
    storage::unlink_file(state_path(folder.dir));
    storage::unlink_file(unpublished_path(folder.dir));
    // A removed state that came back after a power loss would stand for changes already stored.
    (void)storage::sync_folder(folder.dir);
}

}  // namespace velmora::state
