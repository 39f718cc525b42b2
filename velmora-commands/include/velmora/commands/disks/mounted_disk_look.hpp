#pragma once
// look_in_mounts: what the mounted-disks table holds for one disk, read under the table's lock
// and released at once: nothing, or whether its drive is attached and how many chunks it still
// has to upload (the cached count, which never waits for the disk's file-system lock). A
// handle without a drive is a disk whose worker still runs: a background session, or a drive
// detached while its uploads go on.
//
// The commands that change a closed disk's entry look under the disk's own lock (taken by
// disk_for_command), so no mount step starts the disk while they work on it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <velmora/app/app_state.hpp>

namespace velmora::commands {

struct MountedDiskLook {
    bool drive_attached = false;
    std::uint64_t pending_uploads = 0;
};

[[nodiscard]] std::optional<MountedDiskLook> look_in_mounts(app::AppState& state,
                                                            std::string_view space,
                                                            std::string_view name);

}  // namespace velmora::commands
