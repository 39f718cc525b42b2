/*
 * Creates, renames and removes entries of the disk tree while keeping the open files, waiting
 * contents and per-path records of FsState in step with it. Rename and remove share one order of
 * work: refuse what may not change, note the occupants while the old names still resolve, change
 * the disk, and touch the in-memory state only once the disk call has succeeded.
 * fs_keep_open_contents is a separate step that loads the contents of open files at or below a
 * path that are not in memory yet.
 */
#include <limits>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/fs/file_time.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/path_lookup.hpp>
#include <velmora/fs/path_rules.hpp>
#include <velmora/fs/tree_operations.hpp>
#include <velmora/fs/versions_path.hpp>
#include <velmora/state/noise_file.hpp>
#include <velmora/state/trash.hpp>

#include "tree_places.hpp"

namespace velmora::fs {

namespace {

constexpr std::size_t kNoiseNamesKept = 32;

bool in_versions_folder(std::string_view path) {
    return parse_versions_path(path).in_versions_folder();
}

// Moves every key at or below `from` (byte for byte) under `to`; a value already stored under a new
// key is replaced.
void move_keys(PathMap& map, std::string_view from, std::string_view to) {
    std::vector<std::pair<std::string, std::uint64_t>> moved;
    for (auto key = map.lower_bound(from); key != map.end() && key->first.starts_with(from);) {
        // Keys that share the prefix without lying below it are stepped over rather than ending
        // the scan, since they can sort in between: '.' comes before '/', so the order is "/a",
        // "/a.txt", "/a/b".
        if (!at_or_below(key->first, from)) {
            ++key;
            continue;
        }
        moved.emplace_back(joined_below(to, part_after(key->first, from)), key->second);
        key = map.erase(key);
    }
    // Inserted only after the scan, so that a new key falling inside the scanned range is not met
    // and moved again.
    for (auto& [key, value] : moved) map.insert_or_assign(std::move(key), value);
}

void erase_keys_at_or_below(PathMap& map, std::string_view base) {
    for (auto key = map.lower_bound(base); key != map.end() && key->first.starts_with(base);) {
        key = at_or_below(key->first, base) ? map.erase(key) : std::next(key);
    }
}

// The open files of the entry a replacing rename removes; none when nothing is replaced (no target,
// or the target is the renamed entry itself under another spelling).
PlaceOccupants replaced_occupants(const FsState& fs, const TreePlace& renamed,
                                  std::string_view new_path) {
    const TreePlace target = place_of(fs, new_path);
    // Where case is ignored, "/A.txt" as the new name of "/a.txt" resolves to the entry being
    // renamed; detaching its occupants would cut off the very handles that are moving.
    if (!target.spelled || target.spelled == renamed.spelled) return {};
    return occupants_of(fs, target);
}

void count_noise_removal(FsState& fs, state::NoiseKind kind, std::string_view path) {
    switch (kind) {
        case state::NoiseKind::NoiseName:
            ++fs.noise_removed_by_name;
            break;
        case state::NoiseKind::EmptyFile:
            ++fs.noise_removed_empty;
            break;
        case state::NoiseKind::FreshTemporary:
            ++fs.noise_removed_short_lived;
            break;
        case state::NoiseKind::Ordinary:
            return;
    }
    // The oldest name makes room, so the list holds the latest 32 removals; Ordinary has already
    // returned and leaves no name.
    if (fs.noise_removed_names.size() >= kNoiseNamesKept) {
        fs.noise_removed_names.erase(fs.noise_removed_names.begin());
    }
    fs.noise_removed_names.emplace_back(path);
}

// Files only: a folder, whatever its name or content, goes to the trash whole.
state::NoiseKind removal_kind(const FsState& fs, std::string_view path, std::uint64_t now) {
    // A path with no entry keeps this largest size, so it is not passed on as an empty file.
    std::uint64_t size = std::numeric_limits<std::uint64_t>::max();
    if (const auto entry = fs_lookup_path(fs, path)) {
        if (entry->is_dir) return state::NoiseKind::Ordinary;
        size = entry->size;
    }
    const auto created = fs.created_paths.find(path);
    const bool created_here = created != fs.created_paths.end();
    return state::is_noise_path(path, false, size, created_here, created_here ? created->second : 0,
                                now);
}

}  // namespace

FsResult<void> fs_mkdir(FsState& fs, std::string_view path) {
    if (fs.read_only || in_versions_folder(path)) return fs_failure(FsError::Kind::ReadOnlyPath);
    if (is_system_path(path)) return fs_failure(FsError::Kind::SystemPathRefused);
    if (auto made = engine::disk_make_dir(fs.disk, path); !made) {
        return core_failure(std::move(made.error()));
    }
    return {};
}

FsResult<void> fs_rename(FsState& fs, std::string_view old_path, std::string_view new_path,
                         bool replace) {
    if (fs.read_only || in_versions_folder(old_path) || in_versions_folder(new_path)) {
        return fs_failure(FsError::Kind::ReadOnlyPath);
    }
    // Both sets of occupants are taken before the disk call: after it the old path no longer
    // resolves and the new one names the moved entry.
    const TreePlace renamed = place_of(fs, old_path);
    const PlaceOccupants moving = occupants_of(fs, renamed);
    const PlaceOccupants replaced =
        replace ? replaced_occupants(fs, renamed, new_path) : PlaceOccupants{};
    if (auto moved = engine::disk_rename_path(fs.disk, old_path, new_path, replace); !moved) {
        return core_failure(std::move(moved.error()));
    }
    // Must come before the waiting contents get their new keys: with "/b" renamed over "/a", the
    // content of "/b" would already be stored under "/a" and be erased as if it belonged to the
    // replaced file.
    detach_occupants(fs, replaced);
    for (const auto& [id, part] : moving.handles) {
        // With "/docs" renamed to "/old", a handle on "/docs/x/a.txt" has the part "x/a.txt" and
        // continues as "/old/x/a.txt".
        fs.handles.at(id).path = joined_below(new_path, part);
    }
    for (const auto& [key, part] : moving.unstaged) {
        auto content = std::move(fs.unstaged_files.at(key));
        fs.unstaged_files.erase(key);
        fs.unstaged_files.insert_or_assign(joined_below(new_path, part), std::move(content));
    }
    move_keys(fs.path_times, old_path, new_path);
    move_keys(fs.created_paths, old_path, new_path);
    return {};
}

FsResult<void> fs_remove(FsState& fs, std::string_view path) {
    if (fs.read_only || in_versions_folder(path)) return fs_failure(FsError::Kind::ReadOnlyPath);
    const std::uint64_t now = unix_seconds_now();
    // Judged before the removal, like the occupants below, while the entry can still be looked up.
    const state::NoiseKind kind = removal_kind(fs, path, now);
    const PlaceOccupants removed = occupants_of(fs, place_of(fs, path));
    if (kind == state::NoiseKind::Ordinary) {
        if (auto trashed = state::fat_remove_path(fs.disk, path, now); !trashed) {
            return core_failure(std::move(trashed.error()));
        }
    } else {
        if (auto deleted = state::fat_delete_path(fs.disk, path); !deleted) {
            return core_failure(std::move(deleted.error()));
        }
        count_noise_removal(fs, kind, path);
    }
    erase_keys_at_or_below(fs.created_paths, path);
    // Reached only when the disk call succeeded; after a failed removal the open files go on as
    // before.
    detach_occupants(fs, removed);
    return {};
}

Task<FsResult<void>> fs_keep_open_contents(FsState& fs, std::string_view path) {
    // The path is read only here, before the first co_await; the loop works on copied ids. The
    // first failed load ends it with that error, and contents loaded by then stay loaded.
    const PlaceOccupants open = occupants_of(fs, place_of(fs, path));
    for (const auto& [id, part] : open.handles) {
        const OpenFile& file = fs.handles.at(id);
        if (file.cleaned_up || !std::holds_alternative<NotLoaded>(file.content->bytes)) continue;
        if (auto loaded = co_await fs_load_content(fs, id); !loaded) {
            co_return std::unexpected(loaded.error());
        }
    }
    co_return FsResult<void>{};
}

}  // namespace velmora::fs
