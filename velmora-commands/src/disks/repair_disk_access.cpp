/*
 * Opens a disk for repair only while it is not mounted, by testing the mount table on both sides
 * of the wait for access. The result carries the access along with the opened disk, so the caller
 * keeps the disk held for as long as it keeps the answer.
 */
#include "repair_disk_access.hpp"

#include <velmora/commands/disks/mounted_disk_look.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/engine/disk_opening.hpp>

namespace velmora::commands {

bool repair_target_mounted(app::AppState& state, const std::string& space,
                           const std::string& name) {
    return look_in_mounts(state, space, name).has_value();
}

Task<std::expected<RepairDisk, std::string>> open_disk_for_repair(app::AppState& state,
                                                                  std::string space,
                                                                  std::string name, std::string tag,
                                                                  std::string refusal) {
    // An early refusal spares the caller a wait for a disk that is already known to be mounted.
    if (repair_target_mounted(state, space, name)) co_return std::unexpected(std::move(refusal));
    auto access = co_await disk_for_command(state, space, name, std::move(tag));
    if (!access) co_return std::unexpected(std::move(access.error()));
    // This second test is the one that counts, as access is now held. On refusal `access` goes out
    // of scope and the disk is free again.
    if (repair_target_mounted(state, space, name)) co_return std::unexpected(std::move(refusal));
    auto disk = co_await engine::open_existing_disk(*access->space, name);
    if (!disk) co_return std::unexpected(command_error_text(disk.error()));
    co_return RepairDisk{.access = std::move(*access), .disk = std::move(*disk)};
}

}  // namespace velmora::commands
