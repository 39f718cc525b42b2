/*
 * Removes local disk folders that the given entries no longer account for: the listed ids are
 * gathered as text, then one pass over the folder compares names with them and spares whatever
 * holds_local_changes reports.
 */
#include "cached_disks_prune.hpp"

#include <set>
#include <string>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/local_state_dir.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

bool holds_local_changes(const fs::path& folder) {
    if (state::local_state_exists_at(folder)) return true;
    std::error_code error;
    // A missing "staging" makes is_empty report an error, which counts as no changes.
    const bool empty = fs::is_empty(folder / "staging", error);
    return !error && !empty;
}

}  // namespace

void prune_cached_disks(const fs::path& disks_folder, std::span<const state::DiskEntry> entries) {
    std::set<std::string> listed;
    // Folder names are compared as text, so they must be written in the form disk_id_text gives.
    for (const state::DiskEntry& entry : entries) listed.insert(state::disk_id_text(entry.id));
    std::error_code error;
    fs::directory_iterator items(disks_folder, error);
    for (const fs::directory_iterator end; !error && items != end; items.increment(error)) {
        std::error_code status_error;
        // symlink_status describes a link itself, so a link to a directory is skipped too.
        if (!fs::is_directory(items->symlink_status(status_error)) || status_error) continue;
        const fs::path folder = items->path();
        const std::string name = folder.filename().string();
        if (!state::is_valid_utf8(name) || listed.contains(name) || holds_local_changes(folder))
            continue;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

}  // namespace velmora::app
