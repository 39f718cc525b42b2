/*
 * Answers two questions about a disk's snapshots: which ones exist, and whether the present state
 * repeats one. Both go through query_snapshots, which takes one function for the mounted disk and
 * one for the closed disk and calls just one of them. The mounted disk is preferred, as its live
 * state is in memory; otherwise the space is chosen and the disk opened for this one look. Errors
 * from either step come back as display text.
 */
#include <velmora/app/json_optional.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disks/chosen_space.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/snapshot_queries.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/mount/mount_services.hpp>

namespace velmora::commands {
namespace {

// Value is set by what the live function returns; the result of the stored function must convert
// to it.
template <class Value>
using QueryAnswer = std::expected<Value, std::string>;

// `live` over the mounted disk's access or `stored` over the closed disk. The disk's lock is
// not awaited: a look never waits behind a move, an export or a verification.
template <class Live, class Stored>
Task<QueryAnswer<std::invoke_result_t<Live&, const mount::MountAccess&>>> query_snapshots(
    app::AppState& state, std::string space, std::string name, Live live, Stored stored) {
    // Once a mount is found the answer comes from it alone, and the space is neither chosen nor
    // opened.
    if (const auto mounted = mounted_disk_handle(state, space, name)) co_return live(*mounted);
    // Holds a pointer to the space, which is why it is dereferenced twice below. Being a local, it
    // lasts until the answer is ready.
    const auto chosen = co_await chosen_space(state, space);
    if (!chosen) co_return std::unexpected(chosen.error());
    // Asks for the in-memory realignment, unlike the opening for a closed disk's new snapshot,
    // which takes the default.
    const auto disk =
        co_await engine::open_existing_disk(**chosen, name, engine::Realignment::InMemory);
    if (!disk) co_return std::unexpected(disk.error().message());
    // The opened disk ends with this coroutine, so the stored function must return data of its own
    // and no reference into the disk.
    co_return stored(*disk);
}

// Copies each summary field by field and keeps the engine's order, so the list does not depend on
// the disk it came from.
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
    // The command gets name before space, but the function takes space before name. Both are
    // strings, so a swap would compile and look for the wrong disk.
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
    // Not a coroutine itself: it hands back the task of query_snapshots. That works because the
    // texts and both lambdas are passed by value and so live in that task; only state is a
    // reference and must outlast it.
    return query_snapshots(
        state, std::move(space), std::move(name),
        [](const mount::MountAccess& disk) {
            return snapshot_infos(mount::snapshot_records_locked(disk));
        },
        [](const state::OpenDisk& disk) { return snapshot_infos(engine::list_snapshots(disk)); });
}

// The outer result tells whether the look succeeded, the optional inside whether there is a number
// to give. An empty optional is therefore a valid answer and not an error.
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
