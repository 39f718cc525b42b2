#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <velmora/engine/disk_local_dirs.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/local_state_dir.hpp>
#include <velmora/state/utf8_text.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::engine {

namespace {

namespace fs = std::filesystem;

// The roots the space has, the chunk-cache root first.
std::vector<fs::path> local_roots(const Space& space) {
    std::vector<fs::path> roots;
    if (space.chunk_cache_dir()) roots.push_back(*space.chunk_cache_dir());
    if (space.staging_dir()) roots.push_back(*space.staging_dir());
    if (space.pending_dir()) roots.push_back(*space.pending_dir());
    return roots;
}

// Where a disk that keeps no chunk cache stages what the storages refused: under the chunk-cache
// root when the space has one (an ephemeral disk of a cloud space), else under its staging root.
const std::optional<fs::path>& spare_root(const Space& space) {
    return space.chunk_cache_dir() ? space.chunk_cache_dir() : space.staging_dir();
}

void remove_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

bool folder_is_empty(const fs::path& folder) {
    std::error_code error;
    const bool empty = fs::is_empty(folder, error);
    return error || empty;
}

// Whether the disk's folders hold changes the storages may lack.
bool holds_unstored_changes(const Space& space, const std::string& name) {
    if (space.pending_dir() && state::local_state_exists_at(*space.pending_dir() / name))
        return true;
    return std::ranges::any_of(
        std::array{space.chunk_cache_dir(), space.staging_dir()},
        [&](const auto& root) { return root && !folder_is_empty(*root / name / "staging"); });
}

// The real folders directly under the root with UTF-8 names, as names; none when the root
// cannot be listed.
std::set<std::string> folder_names(const fs::path& root) {
    std::set<std::string> names;
    std::error_code error;
    fs::directory_iterator items(root, error);
    for (const fs::directory_iterator end; !error && items != end; items.increment(error)) {
        std::error_code status_error;
        const fs::file_status status = items->symlink_status(status_error);
        if (status_error || !fs::is_directory(status)) continue;
        std::string name = items->path().filename().string();
        if (state::is_valid_utf8(name)) names.insert(std::move(name));
    }
    return names;
}

// A disk without a chunk cache keeps nothing here until an upload of its content fails; chunks
// an earlier use left staged are found again, for the drain.
void attach_spare_chunk_cache(const Space& space, state::OpenDisk& disk) {
    const std::optional<fs::path>& root = spare_root(space);
    if (!root) return;
    const fs::path folder = *root / state::disk_id_text(disk.disk_id);
    disk.spare_chunk_cache = state::ChunkCache{folder, space.chunk_cache_budget()};
    if (folder_is_empty(folder / "staging")) return;
    auto cache = state::open_chunk_cache(folder, space.chunk_cache_budget());
    if (!cache) return;
    disk.chunk_cache = std::make_shared<const state::ChunkCache>(std::move(*cache));
    disk.stage_through_cache = false;
}

}  // namespace

void attach_disk_local_dirs(const Space& space, state::OpenDisk& disk, state::DiskMode mode) {
    if (mode == state::DiskMode::Ephemeral) {
        attach_spare_chunk_cache(space, disk);
        return;
    }
    disk.offline = space.offline();
    const std::string name = state::disk_id_text(disk.disk_id);
    if (space.chunk_cache_dir()) {
        auto cache =
            state::open_chunk_cache(*space.chunk_cache_dir() / name, space.chunk_cache_budget());
        if (cache) disk.chunk_cache = std::make_shared<const state::ChunkCache>(std::move(*cache));
    } else {
        attach_spare_chunk_cache(space, disk);
    }
    if (space.pending_dir()) {
        // Made durably: the local state kept there may be the only copy of the disk's changes.
        const fs::path folder = *space.pending_dir() / name;
        if (!storage::create_folders_durably(folder))
            disk.local_state = std::make_shared<const state::LocalStateDir>(folder);
    }
}

void remove_orphan_disk_dirs(const Space& space, std::span<const state::DiskEntry> entries) {
    std::set<std::string> listed;
    for (const state::DiskEntry& entry : entries) listed.insert(state::disk_id_text(entry.id));
    std::set<std::string> kept;
    for (const fs::path& root : local_roots(space)) {
        for (const std::string& name : folder_names(root)) {
            if (listed.contains(name) || kept.contains(name)) continue;
            if (holds_unstored_changes(space, name)) {
                kept.insert(name);
                continue;
            }
            remove_folder(root / name);
        }
    }
}

void remove_disk_local_dirs(const Space& space, const DiskId& disk_id) {
    const std::string name = state::disk_id_text(disk_id);
    for (const fs::path& root : local_roots(space)) remove_folder(root / name);
}

std::optional<fs::path> orphan_sightings_record(const Space& space, const DiskId& disk_id) {
    if (!space.pending_dir()) return std::nullopt;
    return *space.pending_dir() / state::disk_id_text(disk_id) / "orphan_sightings";
}

}  // namespace velmora::engine
