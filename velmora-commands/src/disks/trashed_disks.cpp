/*
 * Lists the disks in a space's trash, as read from its catalog. The space is resolved first, then
 * the catalog is loaded and each entry with a deletion time that is not being reclaimed becomes
 * one row. Nothing is changed, and an empty trash gives an empty list, not an error.
 */
#include <velmora/commands/disks/chosen_space.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/disks/trashed_disks.hpp>
#include <velmora/engine/disk_purge.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>

namespace velmora::commands {

Task<std::expected<std::vector<TrashedDiskInfo>, std::string>> trashed_disks(
    app::AppState& app_state, std::string space) {
    const auto chosen = co_await chosen_space(app_state, std::move(space));
    if (!chosen) co_return std::unexpected(chosen.error());
    // This is a plain load, not an update, so the list is a picture of the moment: a disk shown
    // here may be restored or purged before the user acts on it.
    const auto entries = co_await state::load_disk_catalog((*chosen)->records());
    if (!entries) co_return std::unexpected(entries.error().message());
    std::vector<TrashedDiskInfo> trashed;
    for (const state::DiskEntry& entry : *entries) {
        // A disk whose purge has started is gone for the user, though its entry waits for
        // the reclaim.
        if (!entry.deleted_at || entry.reclaiming) continue;
        // The retention is the same constant in each row; together with the deletion time it lets
        // the receiver work out how long a disk has left.
        trashed.push_back({.name = entry.name,
                           .id = state::disk_id_text(entry.id),
                           .deleted_at = *entry.deleted_at,
                           .is_byo = state::disk_entry_is_byo(entry),
                           .retention_secs = engine::kDiskTrashRetentionSecs});
    }
    co_return trashed;
}

Task<void> trashed_disks_row(CommandContext& context, std::string space) {
    const auto outcome = co_await trashed_disks(*context.state, std::move(space));
    reply_outcome(context.call.reply, outcome);
}

}  // namespace velmora::commands
