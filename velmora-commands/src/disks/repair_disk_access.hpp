#pragma once
// The closed disk that the repair commands (sblocca_disco, rimuovi_orfani) work on. A disk in
// the mounted-disks table, with its drive or without, is refused with `refusal` before anything
// is locked, and again once the disk's lock is held, since a mount may have finished while the
// command waited for it. Otherwise the disk is held under its lock and the operation `tag`, and
// opened without ever being created.
//
// Failures: the refusal, the space choice's text, the opening's command_error_text ("disco non
// trovato" for a name no active disk has). The disk is released first when the command drops
// the answer, then the operation, then the lock.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct RepairDisk {
    DiskAccess access;
    state::OpenDisk disk;  // declared last: released first
};

[[nodiscard]] bool repair_target_mounted(app::AppState& state, const std::string& space,
                                         const std::string& name);

[[nodiscard]] Task<std::expected<RepairDisk, std::string>> open_disk_for_repair(
    app::AppState& state, std::string space, std::string name, std::string tag,
    std::string refusal);

}  // namespace velmora::commands
