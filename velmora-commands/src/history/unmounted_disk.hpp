#pragma once
// The closed disk that snapshot_delete, snapshot_restore and the trash commands change. A disk in
// the mounted-disks table, with its drive or closing in the background, is refused with
// "err.smonta_prima.cestino" before anything is locked, and again once the disk's lock is held,
// since a mount may have finished while the command waited for it. Otherwise the disk is held
// under its lock and the running operation of the given kind ("punto" for the snapshots,
// "cestino" for the trash) and opened without ever being created.
//
// Failures: the refusal, the space choice's text, the opening's display text ("disco non
// trovato" for a name no active disk has). The disk is released first when the command drops
// the answer, then the operation, then the lock.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct UnmountedDisk {
    DiskAccess access;
    state::OpenDisk disk;  // declared last: released first
};

[[nodiscard]] Task<std::expected<UnmountedDisk, std::string>> open_unmounted_disk(
    app::AppState& state, std::string space, std::string name, std::string operation);

}  // namespace velmora::commands
