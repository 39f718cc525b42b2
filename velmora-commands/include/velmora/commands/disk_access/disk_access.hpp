#pragma once
// The first steps every command on one closed disk shares, and the hold on a mounted one.
//
// disk_for_command: first the change of a local disk against the data folder's backup
// (backup_gate.hpp: "err.backup.in_corso" while one runs), then the session mutex only to
// choose the space and take a reference to it, then the disk's own lock (awaited holding no
// other lock), then the running operation under `tag`. The answer keeps the change, the lock and
// the operation until the command drops it: the operation ends first, the change last. A refusal
// of the space choice ("Non autenticato." or "Non connesso a un account Velmora.") takes no lock
// and registers nothing. The disk is not looked up: the command opens it with the returned space
// and checks the mounted-disks table itself, after this returns, under the disk's lock.
//
// mounted_disk_handle: a copy of a mounted disk's hold (its file-system state, save lock and
// mount point), taken under the mounted-disks table's lock; "Monta il disco per vedere le
// versioni dei file." when the disk is not in the table.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/app/async_mutex.hpp>
#include <velmora/app/backup_gate.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct DiskAccess {
    app::GateHold change;  // declared first: released last
    std::shared_ptr<const engine::Space> space;
    std::shared_ptr<app::AsyncMutex> lock;  // outlives its guard
    app::AsyncMutex::Guard held;
    app::OperationGuard operation;  // declared last: released first
};

[[nodiscard]] Task<std::expected<DiskAccess, std::string>> disk_for_command(app::AppState& state,
                                                                            std::string space,
                                                                            std::string name,
                                                                            std::string tag);

[[nodiscard]] std::expected<mount::MountAccess, std::string> mounted_disk_handle(
    app::AppState& state, std::string_view space, std::string_view name);

}  // namespace velmora::commands
