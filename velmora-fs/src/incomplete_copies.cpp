/*
 * Finds files whose copying was cut short and removes them from the file tree. While handles
 * exist, the ids from copies_in_progress are passed to trash_cut_off_copies, which looks each one
 * up again and skips those closed, cleaned up or detached in between. After a crash there are no
 * handles to go by, so trash_copies_cut_by_a_crash judges by the stored nodes instead. With a
 * read-only state, nothing is found or removed.
 */
#include <algorithm>
#include <velmora/engine/pins.hpp>
#include <velmora/fs/activity.hpp>
#include <velmora/fs/file_time.hpp>
#include <velmora/fs/incomplete_copies.hpp>
#include <velmora/state/trash.hpp>

#include "handle_table.hpp"
#include "tree_places.hpp"

namespace velmora::fs {

namespace {

// The handle must be writable, not cleaned up, and on a path listed in created_paths. It must also
// have written less than kWritingWindowSeconds ago, so one that has not written yet does not
// count.
bool writing_created_file(const FsState& fs, const OpenFile& file) {
    return file.writable && !file.cleaned_up && !file.version && !file.content->detached &&
           file.last_write && whole_seconds_since(*file.last_write) < kWritingWindowSeconds &&
           fs.created_paths.contains(file.path);
}

std::vector<std::string> cut_off_paths(const FsState& fs,
                                       const std::vector<std::uint64_t>& in_progress) {
    std::vector<std::string> paths;
    for (const std::uint64_t id : in_progress) {
        const OpenFile* file = find_open_file(fs, id);
        if (file != nullptr && !file->cleaned_up && !file->content->detached) {
            paths.push_back(file->path);
        }
    }
    std::ranges::sort(paths);
    // This drops only neighbouring repeats, which is why the paths are sorted first; two handles
    // on one path then lead to a single removal.
    const auto repeated = std::ranges::unique(paths);
    paths.erase(repeated.begin(), repeated.end());
    return paths;
}

// Every handle of the file goes, under any spelling; what they held is detached, so no later
// flush brings the file back.
void drop_open_file(FsState& fs, const TreePlace& place) {
    const PlaceOccupants occupants = occupants_of(fs, place);
    // Done while the handles are still in the table, since the occupants name them by id.
    detach_occupants(fs, occupants);
    for (const auto& [id, part] : occupants.handles) fs.handles.erase(id);
}

}  // namespace

std::vector<std::uint64_t> copies_in_progress(const FsState& fs) {
    std::vector<std::uint64_t> ids;
    if (fs.read_only) return ids;
    for (const auto& [id, file] : fs.handles) {
        if (writing_created_file(fs, file)) ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> trash_cut_off_copies(FsState& fs,
                                              const std::vector<std::uint64_t>& in_progress) {
    if (fs.read_only) return {};
    std::vector<std::string> trashed;
    for (std::string& path : cut_off_paths(fs, in_progress)) {
        // Taken before the removal, while the file table still knows the entry's spelling;
        // afterwards, handles opened under another spelling could not be matched to it.
        const TreePlace place = place_of(fs, path);
        // A file that could not be removed keeps its handles and is left out of the answer.
        if (!state::fat_remove_path(fs.disk, path, unix_seconds_now())) continue;
        drop_open_file(fs, place);
        trashed.push_back(std::move(path));
    }
    return trashed;
}

std::vector<std::string> trash_copies_cut_by_a_crash(FsState& fs) {
    if (fs.read_only) return {};
    std::vector<std::string> trashed;
    for (const std::string& name : engine::paths_under(fs.disk, "")) {
        std::string path = "/" + name;
        const auto node = fs.disk.fat.resolve_path_node(path);
        const auto inode = fs.disk.fat.fat_resolve_path(path);
        // A path without a node or an inode is passed over, and so is a node with completo set.
        if (!node || !inode || (*node)->completo) continue;
        const auto versions = fs.disk.inode_versions.find(*inode);
        // A file that has a kept version stays even when completo is not set, because it holds
        // more than a first copy that never finished.
        if (versions != fs.disk.inode_versions.end() && !versions->second.empty()) continue;
        if (state::fat_remove_path(fs.disk, path, unix_seconds_now()))
            trashed.push_back(std::move(path));
    }
    return trashed;
}

}  // namespace velmora::fs
