/*
 * Opens a disk for a command that needs it unmounted, checking the mounts table both before and
 * after waiting for access.
 */
#include "unmounted_disk.hpp"

#include <velmora/commands/history/trash_guard.hpp>
#include <velmora/engine/disk_opening.hpp>

namespace velmora::commands {

Task<std::expected<UnmountedDisk, std::string>> open_unmounted_disk(app::AppState& state,
                                                                    std::string space,
                                                                    std::string name,
                                                                    std::string operation) {
    if (auto refused = trash_requires_unmount(state, space, name); !refused)
        co_return std::unexpected(std::move(refused.error()));
    // Only operation is moved here, because the second check still needs space and name, and the
    // opening needs name.
    auto access = co_await disk_for_command(state, space, name, std::move(operation));
    if (!access) co_return std::unexpected(std::move(access.error()));
    if (auto refused = trash_requires_unmount(state, space, name); !refused)
        co_return std::unexpected(std::move(refused.error()));
    auto disk = co_await engine::open_existing_disk(*access->space, name);
    if (!disk) co_return std::unexpected(disk.error().message());
    // The access travels with the disk, so what it holds lasts as long as the caller keeps the
    // answer.
    co_return UnmountedDisk{.access = std::move(*access), .disk = std::move(*disk)};
}

}  // namespace velmora::commands
