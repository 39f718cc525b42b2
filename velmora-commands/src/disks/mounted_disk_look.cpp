/*
 * Takes a snapshot of a mounted disk under the mount table's lock, returning plain values so no
 * handle escapes it.
 */
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disks/mounted_disk_look.hpp>
#include <velmora/mount/mount_services.hpp>

namespace velmora::commands {

std::optional<MountedDiskLook> look_in_mounts(app::AppState& state, std::string_view space,
                                              std::string_view name) {
    const app::DiskKey key = app::disk_key(space, name);
    return state.mounts.with([&](const auto& mounts) -> std::optional<MountedDiskLook> {
        const auto found = mounts.find(key);
        if (found == mounts.end() || !found->second) return std::nullopt;
        const mount::MountHandle& handle = *found->second;
        // A handle without a host still gives a result, with drive_attached false, so callers can
        // tell it from a disk absent from the table.
        return MountedDiskLook{.drive_attached = handle.host.has_value(),
                               .pending_uploads = mount::pending_upload_count_cached(handle)};
    });
}

}  // namespace velmora::commands
