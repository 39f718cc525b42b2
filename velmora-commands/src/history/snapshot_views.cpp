/*
 * Opens a snapshot of a disk as a drive of its own and reports on it, shows it in Explorer or
 * closes it. A disk has one snapshot view at a time, so opening another closes the first. Two
 * shared maps describe a view: the mounts, under a key that includes the view kind, and the
 * snapshot numbers, under the plain disk key. The mount decides whether a view exists; the number
 * only tells which snapshot it shows.
 */
#include <velmora/app/explorer.hpp>
#include <velmora/app/json_optional.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/view_key.hpp>
#include <velmora/commands/disk_access/view_registry.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/snapshot_views.hpp>
#include <velmora/commands/records/history_records.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/snapshots.hpp>

namespace velmora::commands {
namespace {

using SnapshotViewAnswer = std::expected<std::string, std::string>;

// The key for the mount only. The snapshot_views map uses app::disk_key instead, and a lookup with
// the other key would find nothing.
app::DiskKey snapshot_view_key(const std::string& space, const std::string& name) {
    return app::view_key(app::ViewKind::snapshot, space, name);
}

Task<std::expected<std::shared_ptr<const engine::Space>, std::string>> viewed_space(
    app::AppState& state, const std::string& space) {
    // The lock covers just the choice of the space. The shared pointer returned keeps the space
    // alive after the lock is gone.
    const auto session = co_await state.session.mutex.lock();
    co_return app::select_space(state.session.session, space);
}

Task<SnapshotViewAnswer> open_snapshot_view(CommandContext& context, const std::string& name,
                                            const std::string& space, std::uint64_t seq) {
    app::AppState& state = *context.state;
    const app::DiskKey key = snapshot_view_key(space, name);
    // The old view has to go first because the new one uses the same key. If it cannot be closed,
    // nothing new is opened.
    const auto closed = co_await close_view(state, context.app.blocking_pool(), key);
    if (!closed) co_return std::unexpected(closed.error());

    const auto chosen = co_await viewed_space(state, space);
    if (!chosen) co_return std::unexpected(chosen.error());
    // The view gets a freshly opened disk of its own and does not share the state of a mount.
    auto disk = co_await engine::open_existing_disk(**chosen, name, engine::Realignment::InMemory);
    if (!disk) co_return std::unexpected(disk.error().message());
    // Has to run before the disk is moved away: open_view is not told the number, so the snapshot
    // is chosen here. An unknown number ends the command before any drive appears.
    if (const auto shown = engine::snapshot_view_tree(*disk, seq); !shown)
        co_return std::unexpected(shown.error().message());

    auto drive = open_view(state, key, std::move(*disk));
    if (!drive) co_return std::unexpected(drive.error());
    // Noted only once the view is open, so a failed opening records no number. Assigning replaces
    // the number of an earlier view of the same disk.
    state.snapshot_views.with([&](auto& views) { views[app::disk_key(space, name)] = seq; });
    app::open_explorer(state, *drive);
    co_return std::move(*drive);
}

Task<void> snapshot_view_command(CommandContext& context, std::string name, std::string space,
                                 std::uint64_t seq) {
    // Name and space are passed by reference; they live in this coroutine's frame, which waits
    // until the opening has finished.
    reply_outcome(context.call.reply, co_await open_snapshot_view(context, name, space, seq));
}

Task<void> snapshot_view_status_command(CommandContext& context, std::string name,
                                        std::string space) {
    app::AppState& state = *context.state;
    // Stays empty when the disk has no view, which the page gets as a successful answer and not as
    // an error.
    std::optional<SnapshotViewInfo> info;
    if (auto drive = view_mount_point(state, snapshot_view_key(space, name))) {
        const std::uint64_t seq = state.snapshot_views.with([&](auto& views) -> std::uint64_t {
            const auto found = views.find(app::disk_key(space, name));
            // 0 stands for a view whose number is not noted, for example while the view is being
            // closed.
            return found == views.end() ? 0 : found->second;
        });
        info = SnapshotViewInfo{.drive = std::move(*drive), .seq = seq};
    }
    reply_outcome(context.call.reply,
                  std::expected<std::optional<SnapshotViewInfo>, std::string>(std::move(info)));
    co_return;
}

Task<void> snapshot_view_open_command(CommandContext& context, std::string name,
                                      std::string space) {
    // Opens Explorer on a view that is there already; the disk and the noted number are left
    // alone.
    reply_outcome(context.call.reply,
                  app::open_view_in_explorer(*context.state, app::ViewKind::snapshot, space, name));
    co_return;
}

Task<void> snapshot_close_view_command(CommandContext& context, std::string name,
                                       std::string space) {
    app::AppState& state = *context.state;
    const app::DiskKey key = snapshot_view_key(space, name);
    // The number goes before the close is awaited, so from here on it no longer blocks the
    // deletion of that snapshot. Erasing a missing key does nothing, so a repeated close is fine
    // for this map.
    state.snapshot_views.with([&](auto& views) { views.erase(app::disk_key(space, name)); });
    reply_outcome(context.call.reply, co_await close_view(state, context.app.blocking_pool(), key));
}

}  // namespace

CommandRow snapshot_view_row() {
    return async_command<snapshot_view_command>("snapshot_view", Arg<Text>{"name"},
                                                Arg<Space>{"space"}, Arg<U64>{"seq"});
}

CommandRow snapshot_view_status_row() {
    return async_command<snapshot_view_status_command>("snapshot_view_status", Arg<Text>{"name"},
                                                       Arg<Space>{"space"});
}

CommandRow snapshot_view_open_row() {
    return async_command<snapshot_view_open_command>("snapshot_view_open", Arg<Text>{"name"},
                                                     Arg<Space>{"space"});
}

CommandRow snapshot_close_view_row() {
    return async_command<snapshot_close_view_command>("snapshot_close_view", Arg<Text>{"name"},
                                                      Arg<Space>{"space"});
}

}  // namespace velmora::commands
