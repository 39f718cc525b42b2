/*
 * Answers questions about an open disk and makes its folder and rename changes, handing errors of
 * the file tree on as CoreError. The rename also carries file versions along. For this it works
 * with inode_versions and with removed_versioned_paths, which maps a path to the inode that last
 * left it with versions, so that a file later renamed onto that path can inherit them.
 */
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/snapshot_tree.hpp>

namespace velmora::engine {

namespace {

template <class T>
std::expected<T, state::CoreError> or_core_error(std::expected<T, state::FatError> result) {
    if (!result) return std::unexpected(state::CoreError::from_fat(result.error()));
    return std::move(*result);
}

// Every resolve failure becomes nullopt, so callers can't tell a missing path from another error.
std::optional<InodeId> resolved(const state::OpenDisk& disk, std::string_view path) {
    const auto inode = disk.fat.fat_resolve_path(path);
    return inode ? std::optional(*inode) : std::nullopt;
}

bool has_versions(const state::OpenDisk& disk, InodeId inode) {
    const auto found = disk.inode_versions.find(inode);
    return found != disk.inode_versions.end() && !found->second.empty();
}

// The inode whose versions the file renamed to `to` inherits: the one there now, or the one
// that last left that path with versions.
std::optional<InodeId> previous_target(const state::OpenDisk& disk, std::string_view to) {
    if (const auto inode = resolved(disk, to)) return inode;
    const auto vacated = disk.removed_versioned_paths.find(std::string(to));
    if (vacated == disk.removed_versioned_paths.end()) return std::nullopt;
    return vacated->second;
}

}  // namespace

DiskUsageSummary usage_summary_of(const state::DiskFigures& figures, const DiskId& disk_id) {
    // Name and description stay empty, as neither argument is read for them.
    return DiskUsageSummary{.name = {},
                            .description = std::nullopt,
                            .files = figures.files,
                            .folders = figures.folders,
                            .logical_bytes = figures.logical_bytes,
                            .chunks = figures.chunks,
                            .stored_bytes = figures.stored_bytes,
                            .data_count = figures.data_count,
                            .parity_count = figures.parity_count,
                            .needs_conversion = figures.format_version < 2,
                            .size_history = figures.size_history,
                            .disk_id = disk_id};
}

DiskUsageSummary disk_usage_summary(const state::OpenDisk& disk) {
    return usage_summary_of(state::disk_figures(disk), disk.disk_id);
}

std::expected<void, state::CoreError> disk_make_dir(state::OpenDisk& disk, std::string_view path) {
    const auto created = disk.fat.fat_create_at_path(path);
    if (!created) return std::unexpected(state::CoreError::from_fat(created.error()));
    return {};
}

std::expected<void, state::CoreError> disk_rename_path(state::OpenDisk& disk, std::string_view from,
                                                       std::string_view to, bool replace) {
    // Past the limit the whole map is dropped, not trimmed. A later rename onto a forgotten path
    // inherits versions only from a file still standing there.
    if (disk.removed_versioned_paths.size() > kMaxVacatedPaths) {
        disk.removed_versioned_paths.clear();
    }
    // Both inodes are looked up before the rename, which changes what the two paths lead to.
    const std::optional<InodeId> source = resolved(disk, from);
    const std::optional<InodeId> old_target = previous_target(disk, to);
    if (auto renamed = disk.fat.fat_rename(from, to, replace); !renamed) {
        return std::unexpected(state::CoreError::from_fat(renamed.error()));
    }
    // Say f is inode 7 and has versions: renaming f to g remembers f as 7, and renaming tmp to f
    // then lets the new file adopt the versions of 7.
    if (source) {
        if (has_versions(disk, *source)) {
            state::remember_versioned_path(disk, from, *source);
        } else {
            // An older record for this path would otherwise let a later file inherit versions from
            // an inode that was not the last to leave it.
            disk.removed_versioned_paths.erase(std::string(from));
        }
    }
    const std::optional<InodeId> now_at_target = resolved(disk, to);
    if (now_at_target && old_target) {
        state::adopt_replaced_versions(disk, *now_at_target, *old_target, to);
    }
    // The path is taken again, so its record goes, but only after previous_target has read it.
    disk.removed_versioned_paths.erase(std::string(to));
    return {};
}

std::expected<state::EntryInfo, state::CoreError> disk_fat_entry_kind(const state::OpenDisk& disk,
                                                                      std::string_view path) {
    return or_core_error(disk.fat.fat_entry_kind(path));
}

std::expected<std::vector<state::NamedEntry>, state::CoreError> disk_list_dir(
    const state::OpenDisk& disk, std::string_view path) {
    return or_core_error(disk.fat.fat_list_dir(path));
}

std::optional<state::CacheStats> disk_cache_query(const state::OpenDisk& disk) {
    // No value means that the disk has no chunk cache attached, which differs from a cache whose
    // figures are zero.
    if (!disk.chunk_cache) return std::nullopt;
    return state::cache_stats_scan(*disk.chunk_cache);
}

}  // namespace velmora::engine
