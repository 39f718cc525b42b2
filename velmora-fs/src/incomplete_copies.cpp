#include <algorithm>
#include <velmora/core/trash.hpp>
#include <velmora/fs/activity.hpp>
#include <velmora/fs/incomplete_copies.hpp>

namespace velmora::fs {

namespace {

std::vector<std::string> recently_written_created_files(const FsState& fs) {
    std::vector<std::string> paths;
    for (const auto& [id, file] : fs.handles) {
        if (file.version || !file.last_write || !fs.created_paths.contains(file.path)) continue;
        if (whole_seconds_since(*file.last_write) < kWritingWindowSeconds) {
            paths.push_back(file.path);
        }
    }
    std::ranges::sort(paths);
    const auto repeated = std::ranges::unique(paths);
    paths.erase(repeated.begin(), repeated.end());
    return paths;
}

// The buffers go with their handles; a content another spelling of the path still shares is
// detached, so no later flush brings the file back.
void drop_open_file(FsState& fs, const std::string& path) {
    std::erase_if(fs.handles, [&path](const auto& entry) {
        if (entry.second.path != path) return false;
        entry.second.content->detached = true;
        return true;
    });
    fs.unstaged_files.erase(path);
}

}  // namespace

std::vector<std::string> collect_incomplete_copies(FsState& fs) {
    if (fs.read_only) return {};
    std::vector<std::string> removed;
    for (std::string& path : recently_written_created_files(fs)) {
        if (!core::fat_delete_path(fs.disk, path)) continue;
        drop_open_file(fs, path);
        removed.push_back(std::move(path));
    }
    return removed;
}

}  // namespace velmora::fs
