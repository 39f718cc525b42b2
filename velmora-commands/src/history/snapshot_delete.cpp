/*
 * Deletes one snapshot of an unmounted disk and frees the data that nothing else holds. A snapshot
 * on show in a view is refused before the disk is opened. After that the order is fixed: the
 * record leaves the list in memory, then the release stores the state and deletes what has become
 * unreferenced, and its report is the answer.
 */
#include <algorithm>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/app/view_key.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/snapshot_delete.hpp>
#include <velmora/engine/unreferenced_release.hpp>

#include "released_data.hpp"
#include "unmounted_disk.hpp"

namespace velmora::commands {
namespace {

// Whether the disk's snapshot view, started or starting, shows that snapshot.
bool shown_in_view(app::AppState& state, const std::string& space, const std::string& name,
                   std::uint64_t seq) {
    const app::DiskKey view = app::view_key(app::ViewKind::snapshot, space, name);
    // The mount is checked first because a noted number alone does not prove that a view exists.
    // The two maps are read one after the other, never with both held.
    if (!state.mounts.with([&](const auto& mounts) { return mounts.contains(view); })) return false;
    return state.snapshot_views.with([&](const auto& views) {
        const auto found = views.find(app::disk_key(space, name));
        // Only the snapshot on show blocks the deletion: with number 5 in the view, 4 can still be
        // deleted.
        return found != views.end() && found->second == seq;
    });
}

// Takes the snapshot out of the list and its size points off it; false when no snapshot has
// that number.
bool forget_snapshot(state::OpenDisk& disk, std::uint64_t seq) {
    const auto found = std::ranges::find(disk.snapshots, seq, &state::SnapshotRecord::seq);
    // Leaves before the size history is touched, so an unknown number changes nothing.
    if (found == disk.snapshots.end()) return false;
    disk.snapshots.erase(found);
    for (state::SizePoint& point : disk.size_history) {
        if (point.seq != seq) continue;
        // The point stays in the history as an automatic one without number or title, so the size
        // curve keeps its measurement. Deleting 7 turns a point with seq 7 into one with kind auto
        // and seq 0, while a point with seq 8 stays as it is.
        point.kind = "auto";
        point.seq = 0;
        point.title.clear();
    }
    return true;
}

Task<void> snapshot_delete_command(CommandContext& context, std::string name, std::string space,
                                   std::uint64_t seq) {
    reply_outcome(context.call.reply,
                  co_await snapshot_delete(*context.state, std::move(space), std::move(name), seq));
}

}  // namespace

Task<std::expected<GcReport, std::string>> snapshot_delete(app::AppState& state, std::string space,
                                                           std::string name, std::uint64_t seq) {
    if (shown_in_view(state, space, name, seq)) {
        co_return std::unexpected(app::i18n_error(
            "err.punto.in_vista", {},
            "Il punto è aperto in una visualizzazione: chiudila prima di eliminarlo."));
    }
    // The result owns the opened disk and has to live until the release below is done. Space and
    // name are moved only now, after the view check has read them.
    auto closed = co_await open_unmounted_disk(state, std::move(space), std::move(name), "punto");
    if (!closed) co_return std::unexpected(std::move(closed.error()));
    if (!forget_snapshot(closed->disk, seq))
        co_return std::unexpected(
            state::CoreError(state::CoreError::Kind::SnapshotNotFound).message());
    // The record has to be gone by now, since a snapshot still in the list would keep its data
    // referenced. No separate save is needed: the release stores the state itself.
    const auto released = co_await engine::release_unreferenced(closed->disk);
    if (!released) co_return std::unexpected(released.error().message());
    co_return gc_report_record(*released);
}

CommandRow snapshot_delete_row() {
    return async_command<snapshot_delete_command>("snapshot_delete", Arg<Text>{"name"},
                                                  Arg<Space>{"space"}, Arg<U64>{"seq"});
}

}  // namespace velmora::commands
