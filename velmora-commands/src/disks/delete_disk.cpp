/*
 * Moves a disk to the trash by stamping its catalog entry with the deletion time; no stored data
 * is touched here. Access to the disk is obtained first, then the disk must prove to be neither
 * mounted nor open in a view, and only then is the catalog updated.
 */
#include <fmt/format.h>

#include <velmora/app/unix_clock.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disk_access/view_registry.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/disks/delete_disk.hpp>
#include <velmora/commands/disks/mounted_disk_look.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>

namespace velmora::commands {
namespace {

std::optional<std::string> mounted_refusal(app::AppState& state, std::string_view space,
                                           std::string_view name) {
    const auto mounted = look_in_mounts(state, space, name);
    // A mount without its drive is reported as a synchronization still running, with the number of
    // blocks left: 3 pending uploads give "3 blocchi da caricare". The user can only wait, so this
    // is tested before the general request to close the disk.
    if (mounted && !mounted->drive_attached) {
        return fmt::format(
            "Sincronizzazione in corso ({} blocchi da caricare): attendi che finisca, poi elimina.",
            mounted->pending_uploads);
    }
    // A view reads the disk as a mounted drive does.
    if (mounted || disk_has_view(state, space, name)) return "Chiudi il disco prima di eliminarlo.";
    return std::nullopt;
}

Task<std::expected<void, std::string>> move_to_trash(const engine::Space& space,
                                                     const std::string& name, std::uint64_t now) {
    const auto written = co_await state::update_disk_catalog(
        space.records(),
        [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            state::DiskEntry* entry = state::find_active_disk_entry(entries, name);
            if (!entry)
                return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound));
            // The entry stays in the catalog, which is why a trashed disk can still hold its name
            // when a new one is created.
            entry->deleted_at = now;
            return {};
        });
    if (!written) co_return std::unexpected(written.error().message());
    co_return std::expected<void, std::string>{};
}

}  // namespace

Task<std::expected<void, std::string>> delete_disk(app::AppState& app_state, std::string name,
                                                   std::string space) {
    // The access is kept until the function returns, so it also covers the mount check and the
    // catalog write. The check comes after it because the wait may be long enough for the disk to
    // be mounted.
    const auto access = co_await disk_for_command(app_state, space, name, "elimina");
    if (!access) co_return std::unexpected(access.error());
    if (auto refused = mounted_refusal(app_state, space, name)) {
        co_return std::unexpected(std::move(*refused));
    }
    co_return co_await move_to_trash(*access->space, name, app::unix_now_secs());
}

Task<void> delete_disk_row(CommandContext& context, std::string name, std::string space) {
    const auto outcome = co_await delete_disk(*context.state, std::move(name), std::move(space));
    reply_outcome(context.call.reply, outcome);
}

}  // namespace velmora::commands
