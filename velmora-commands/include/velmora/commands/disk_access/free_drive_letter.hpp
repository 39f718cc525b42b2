#pragma once
// free_drive_letter: the drive letter a read-only view is mounted at when none is asked for:
// of Z down to N, in that order, the first letter that no entry of the mounted-disks table
// holds (its mount point text compared without regard to ASCII case; an entry whose drive is
// detached still holds its letter, an entry without a mount point holds none) and that is not
// taken on the system (winfsp/drive_probe.hpp: a mount on its folder under `mount_root`, a
// folder that cannot be examined, anything else than a plain folder there). None when all
// thirteen are taken; A to M are never chosen.
//
// The caller holds the table's lock around the call, so that no mount takes a letter between
// the choice and its own mount; nothing else is locked. Null entries are skipped.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/disk_access/drive.hpp>
#include <velmora/mount/mount_handle.hpp>

namespace velmora::commands {

[[nodiscard]] std::optional<Drive> free_drive_letter(
    const std::map<app::DiskKey, std::shared_ptr<mount::MountHandle>>& mounts,
    const std::filesystem::path& mount_root);

}  // namespace velmora::commands
