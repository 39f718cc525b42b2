/*
 * Relates Windows paths to the mounted disks: one function asks each hosted mount that is not a
 * view whether a path lies inside it, the other rewrites a path below the mount root with a drive
 * letter.
 */
#include <algorithm>
#include <velmora/app/mounted_file.hpp>
#include <velmora/app/view_key.hpp>
#include <velmora/mount/mount_services.hpp>

namespace velmora::app {

std::optional<MountedFile> locate_mounted_file(AppState& state, std::string_view windows_path) {
    return state.mounts.with([&](const auto& mounts) -> std::optional<MountedFile> {
        for (const auto& [key, handle] : mounts) {
            if (!handle || !handle->host || is_view_key(key)) continue;
            if (auto inner = mount::windows_path_to_disk_path(*handle, windows_path))
                return MountedFile{key.first, key.second, std::move(*inner)};
        }
        return std::nullopt;
    });
}

std::string windows_drive_path(const std::filesystem::path& mount_root, std::string_view path) {
    std::string root = mount_root.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // The size test guarantees a character after the slash, so rest.front() is valid, and the
    // slash test keeps root "/mnt" from matching "/mntx/C".
    if (!path.starts_with(root) || path.size() < root.size() + 2 || path[root.size()] != '/')
        return std::string(path);
    const std::string_view rest = path.substr(root.size() + 1);
    const char letter = rest.front();
    if (letter < 'A' || letter > 'Z' || (rest.size() > 1 && rest[1] != '/'))
        return std::string(path);
    // With root "/mnt", "/mnt/C/docs/a.txt" becomes "C:\docs\a.txt" and "/mnt/C" becomes "C:\".
    std::string inside(rest.substr(1));
    std::ranges::replace(inside, '/', '\\');
    return std::string{letter, ':'} + (inside.empty() ? "\\" : inside);
}

}  // namespace velmora::app
