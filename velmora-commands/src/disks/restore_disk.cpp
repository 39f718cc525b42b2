/*
 * Brings a disk back from the trash by clearing the deletion time in its catalog entry.
 * restore_disk obtains access to the disk by name and keeps it in its frame while
 * take_out_of_trash updates the catalog. The disk's stored fragments are not touched here.
 */
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/disks/restore_disk.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>

namespace velmora::commands {
namespace {

Task<std::expected<void, std::string>> take_out_of_trash(const engine::Space& space,
                                                         const std::string& name) {
    const auto written = co_await state::update_disk_catalog(
        space.records(),
        [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            // Only trashed entries are considered, so restoring an active disk, or one restored a
            // moment ago, ends in DiskNotFound and not in a silent success.
            state::DiskEntry* entry = state::find_trashed_disk_entry(entries, name);
            if (!entry)
                return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound));
            // The deletion time is what trashed_disks goes by when it lists an entry, so without
            // it the disk drops out of that list. Name and description stay as they were.
            entry->deleted_at.reset();
            return {};
        });
    if (!written) co_return std::unexpected(written.error().message());
    co_return std::expected<void, std::string>{};
}

}  // namespace

Task<std::expected<void, std::string>> restore_disk(app::AppState& app_state, std::string name,
                                                    std::string space) {
    // `access` must live until the catalog update has finished, which is why the task below is
    // awaited here and not handed back to the caller.
    const auto access = co_await disk_for_command(app_state, space, name, "ripristina");
    if (!access) co_return std::unexpected(access.error());
    co_return co_await take_out_of_trash(*access->space, name);
}

Task<void> restore_disk_row(CommandContext& context, std::string name, std::string space) {
    const auto outcome = co_await restore_disk(*context.state, std::move(name), std::move(space));
    reply_outcome(context.call.reply, outcome);
}

}  // namespace velmora::commands
