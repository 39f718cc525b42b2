/*
 * Keeps the per-path time stamps that lookups show in place of the creation time.
 */
#include <velmora/fs/file_time.hpp>
#include <velmora/fs/path_times.hpp>

namespace velmora::fs {

std::uint64_t next_file_time(FsState& fs, std::string_view path) {
    std::uint64_t time = file_time_now();
    const auto stored = fs.path_times.find(path);
    if (stored == fs.path_times.end()) {
        fs.path_times.emplace(std::string(path), time);
        return time;
    }
    // Each stamp is later than the last even if the clock stands still or goes back: stored 100
    // and now 98 gives 101.
    if (stored->second + 1 > time) time = stored->second + 1;
    stored->second = time;
    return time;
}

void stamp_parent_folder(FsState& fs, std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    // "/a/b" stamps "/a", while "/a" and "b" both stamp the root.
    next_file_time(fs, slash == 0 || slash == std::string_view::npos ? "/" : path.substr(0, slash));
}

void set_path_time(FsState& fs, std::string_view path, std::uint64_t time) {
    // Zero leaves the time unchanged; other values replace it, even with an earlier one.
    if (time == 0 || fs.read_only) return;
    fs.path_times.insert_or_assign(std::string(path), time);
}

}  // namespace velmora::fs
