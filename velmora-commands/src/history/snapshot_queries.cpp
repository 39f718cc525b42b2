#include <velmora/app/disk_locks.hpp>
#include <velmora/app/json_optional.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disk_access.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/snapshot_queries.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/mount/mount_services.hpp>

namespace velmora::commands {
namespace {

template <class Value>
using QueryAnswer = std::expected<Value, std::string>;

// A closed disk's space with the disk's lock held.
struct LockedSpace {
    std::shared_ptr<const engine::Space> space;
    std::shared_ptr<app::AsyncMutex> lock;  // outlives its guard
    app::AsyncMutex::Guard held;
};

Task<QueryAnswer<LockedSpace>> lock_disk_space(app::AppState& state, const std::string& space,
                                               const std::string& name) {
    std::expected<std::shared_ptr<const engine::Space>, std::string> chosen;
    {
        const auto session = co_await state.session.mutex.lock();
        chosen = app::select_space(state.session.session, space);
    }
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    auto lock = app::open_named_disk(state, space, name);
    auto held = co_await lock->lock();
    co_return LockedSpace{
        .space = std::move(*chosen), .lock = std::move(lock), .held = std::move(held)};
}

// `live` over the mounted disk's access or `stored` over the closed disk.
template <class Live, class Stored>
Task<QueryAnswer<std::invoke_result_t<Live&, const mount::MountAccess&>>> query_snapshots(
    app::AppState& state, std::string space, std::string name, Live live, Stored stored) {
    if (const auto mounted = mounted_disk_handle(state, space, name)) co_return live(*mounted);
    const auto locked = co_await lock_disk_space(state, space, name);
    if (!locked) co_return std::unexpected(locked.error());
    // A mount that finished while the lock was awaited holds the disk now.
    if (const auto mounted = mounted_disk_handle(state, space, name)) co_return live(*mounted);
    const auto disk =
        co_await engine::open_existing_disk(*locked->space, name, engine::Realignment::InMemory);
    if (!disk) co_return std::unexpected(disk.error().message());
    co_return stored(*disk);
}

std::vector<SnapshotInfo> snapshot_infos(const std::vector<engine::SnapshotSummary>& snapshots) {
    std::vector<SnapshotInfo> infos;
    infos.reserve(snapshots.size());
    for (const engine::SnapshotSummary& snapshot : snapshots) {
        infos.push_back({.seq = snapshot.seq,
                         .label = snapshot.label,
                         .created_at = snapshot.created_at,
                         .automatic = snapshot.automatic,
                         .summary = snapshot.summary});
    }
    return infos;
}

Task<void> snapshot_list_command(CommandContext& context, std::string name, std::string space) {
    reply_outcome(context.call.reply,
                  co_await snapshot_list(*context.state, std::move(space), std::move(name)));
}

Task<void> snapshot_would_duplicate_command(CommandContext& context, std::string name,
                                            std::string space) {
    reply_outcome(context.call.reply, co_await snapshot_would_duplicate(
                                          *context.state, std::move(space), std::move(name)));
}

}  // namespace

Task<std::expected<std::vector<SnapshotInfo>, std::string>> snapshot_list(app::AppState& state,
                                                                          std::string space,
                                                                          std::string name) {
    return query_snapshots(
        state, std::move(space), std::move(name),
        [](const mount::MountAccess& disk) {
            return snapshot_infos(mount::snapshot_records_locked(disk));
        },
        [](const state::OpenDisk& disk) { return snapshot_infos(engine::list_snapshots(disk)); });
}

Task<std::expected<std::optional<std::uint64_t>, std::string>> snapshot_would_duplicate(
    app::AppState& state, std::string space, std::string name) {
    return query_snapshots(
        state, std::move(space), std::move(name),
        [](const mount::MountAccess& disk) { return mount::state_matches_snapshot_locked(disk); },
        [](const state::OpenDisk& disk) { return engine::fat_equals_last_snapshot(disk); });
}

CommandRow snapshot_list_row() {
    return async_command<snapshot_list_command>("snapshot_list", Arg<Text>{"name"},
                                                Arg<Space>{"space"});
}

CommandRow snapshot_would_duplicate_row() {
    return async_command<snapshot_would_duplicate_command>("snapshot_would_duplicate",
                                                           Arg<Text>{"name"}, Arg<Space>{"space"});
}

}  // namespace velmora::commands
