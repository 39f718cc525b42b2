/*
 * Sets an unmounted disk back to the tree of one of its snapshots. Before anything is replaced,
 * the present state is kept as a snapshot of its own, so the restore can be undone. The wanted
 * snapshot is then looked up and checked, its tree takes the place of the current one, and the
 * whole state is saved.
 */
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/snapshot_restore.hpp>
#include <velmora/engine/restore_check.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/state/trash.hpp>

#include "unmounted_disk.hpp"

namespace velmora::commands {
namespace {

Task<void> snapshot_restore_command(CommandContext& context, std::string name, std::string space,
                                    std::uint64_t seq) {
    reply_outcome(context.call.reply, co_await snapshot_restore(*context.state, std::move(space),
                                                                std::move(name), seq));
}

}  // namespace

Task<std::expected<void, std::string>> snapshot_restore(app::AppState& state, std::string space,
                                                        std::string name, std::uint64_t seq) {
    // Owns the opened disk; the reference below is valid only as long as this local lives.
    auto closed = co_await open_unmounted_disk(state, std::move(space), std::move(name), "punto");
    if (!closed) co_return std::unexpected(std::move(closed.error()));
    state::OpenDisk& disk = closed->disk;
    // Comes before the lookup and the check, so the safety snapshot remains even when one of them
    // fails.
    const auto safety = co_await engine::take_snapshot(disk, std::string(kRestoreSafetyLabel),
                                                       state.snapshot_clock());
    if (!safety) co_return std::unexpected(safety.error().message());
    // Looked up only after the safety snapshot: the result points into the snapshot list, and
    // adding a record could move its elements.
    const auto found = engine::find_snapshot(disk, seq);
    if (!found) co_return std::unexpected(found.error().message());
    // The last step that can refuse with the current tree still untouched.
    if (auto held = co_await engine::check_snapshot_restorable(disk, (*found)->snapshot); !held)
        co_return std::unexpected(held.error().message());
    // The tree is read from the snapshot list, which the rebuild of the table leaves alone.
    state::restore_snapshot_tree(disk, (*found)->snapshot);
    // Must be set before the save for the save to take it into account.
    disk.full_state_due = true;
    const auto saved = co_await engine::save_disk_state(disk);
    if (!saved) co_return std::unexpected(saved.error().message());
    co_return std::expected<void, std::string>{};
}

CommandRow snapshot_restore_row() {
    return async_command<snapshot_restore_command>("snapshot_restore", Arg<Text>{"name"},
                                                   Arg<Space>{"space"}, Arg<U64>{"seq"});
}

}  // namespace velmora::commands
