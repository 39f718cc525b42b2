/*
 * Gathers what a command needs before it works on a disk, and hands out a clone of a mounted
 * disk's handle. disk_for_command takes its holds in a fixed order (change, space, disk lock,
 * operation) and returns them together, so they last as long as the caller keeps the result; a
 * failure on the way lets go of those already taken.
 */
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>

namespace velmora::commands {

Task<std::expected<DiskAccess, std::string>> disk_for_command(app::AppState& state,
                                                              std::string space, std::string name,
                                                              std::string tag) {
    auto change = app::begin_disk_change(state, space);
    if (!change) co_return std::unexpected(std::move(change.error()));
    std::expected<std::shared_ptr<const engine::Space>, std::string> chosen;
    {
        // The inner scope ends the session lock before the wait for the disk's lock, so a busy
        // disk does not keep other tasks from the session.
        const auto session = co_await state.session.mutex.lock();
        chosen = app::select_space(state.session.session, space);
    }
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    auto lock = app::open_named_disk(state, space, name);
    auto held = co_await lock->lock();
    auto operation = app::begin_operation(state, space, name, std::move(tag));
    co_return DiskAccess{.change = std::move(*change),
                         .space = std::move(*chosen),
                         .lock = std::move(lock),
                         .held = std::move(held),
                         .operation = std::move(operation)};
}

// The clone is made inside the table's lock, so the entry cannot be removed between the lookup and
// the copy. A key with a null handle counts as not mounted.
std::expected<mount::MountAccess, std::string> mounted_disk_handle(app::AppState& state,
                                                                   std::string_view space,
                                                                   std::string_view name) {
    const app::DiskKey key = app::disk_key(space, name);
    auto access = state.mounts.with([&](const auto& mounts) -> std::optional<mount::MountAccess> {
        const auto found = mounts.find(key);
        if (found == mounts.end() || !found->second) return std::nullopt;
        return mount::mount_handle_clone(*found->second);
    });
    if (!access) return std::unexpected("Monta il disco per vedere le versioni dei file.");
    return std::move(*access);
}

}  // namespace velmora::commands
