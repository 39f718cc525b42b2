/*
 * Joins the open-handle reports of the mounted disks that have a host into one list, built within
 * a single visit to the mount table; with no such disk the list is empty.
 */
#include <velmora/commands/disks/open_handles.hpp>
#include <velmora/mount/mount_services.hpp>

namespace velmora::commands {

std::vector<fs::OpenHandleReport> all_open_handles(app::AppState& state) {
    return state.mounts.with([](const auto& mounts) {
        std::vector<fs::OpenHandleReport> handles;
        for (const auto& [key, handle] : mounts) {
            if (!handle || !handle->host) continue;
            auto disk_handles = mount::open_handle_list_locked(*handle);
            handles.insert(handles.end(), std::make_move_iterator(disk_handles.begin()),
                           std::make_move_iterator(disk_handles.end()));
        }
        return handles;
    });
}

}  // namespace velmora::commands
