/*
 * Lists the mounted disks that have a mount point, with the folder behind each one, for use in
 * file dialogs.
 */
#include <algorithm>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/dialog_drives.hpp>
#include <velmora/winfsp/mount_root.hpp>

namespace velmora::app {

std::vector<desktop::DialogDrive> dialog_drives(AppState& state) {
    const std::filesystem::path root = winfsp::mount_root(data_dir());
    std::vector<std::pair<std::string, std::string>> lettered;  // mount point, disk name
    // Only copies are made under the lock; sorting and folder lookup follow once it is released.
    state.mounts.with([&](const std::map<DiskKey, std::shared_ptr<mount::MountHandle>>& mounts) {
        for (const auto& [key, handle] : mounts) {
            if (handle && !handle->mount_point.empty())
                lettered.emplace_back(handle->mount_point, key.second);
        }
    });
    // Orders by mount point, then by disk name.
    std::ranges::sort(lettered);
    std::vector<desktop::DialogDrive> drives;
    for (const auto& [mount_point, name] : lettered) {
        const std::u16string point(mount_point.begin(), mount_point.end());
        // A mount point without a drive folder is left out of the list.
        if (const auto folder = winfsp::drive_folder(root, point)) {
            drives.push_back({name + " (" + mount_point + ")", folder->string()});
        }
    }
    return drives;
}

}  // namespace velmora::app
