/*
 * Puts one trash entry back on an unmounted disk and answers with the text that the restore
 * returns. The order matters: resolve the id, open the disk, check that the entry can be restored,
 * change the disk in memory, then save it. A failure at any step returns at once, so the save is
 * reached only after a complete restore.
 */
#include <algorithm>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/trash_restore.hpp>
#include <velmora/engine/restore_check.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/trash.hpp>

#include "chosen_trash_id.hpp"
#include "unmounted_disk.hpp"

namespace velmora::commands {
namespace {

// With `replace`, the item at the entry's original path goes to the trash at `now` rather than
// being lost for good, so that the restore can take its place.
std::expected<std::string, state::CoreError> restore_entry(state::OpenDisk& disk, u128 id,
                                                           bool replace, std::uint64_t now) {
    const auto entry = std::ranges::find(disk.trash, id, &state::TrashEntry::id);
    if (entry == disk.trash.end())
        return std::unexpected(state::CoreError(state::CoreError::Kind::TrashEntryNotFound));
    // Copied because removing the item at this path adds to disk.trash, which can leave the
    // iterator pointing at nothing valid. From here on the entry is named by its id.
    const std::string original_path = entry->original_path;
    // When nothing lies at the original path, replace has no effect and the restore goes straight
    // on.
    if (replace && disk.fat.fat_entry_kind(original_path)) {
        if (auto displaced = state::fat_remove_path(disk, original_path, now); !displaced)
            return std::unexpected(displaced.error());
    }
    return state::restore_trash_entry(disk, id, false);
}

Task<void> trash_restore_command(CommandContext& context, std::string name, std::string space,
                                 std::string id, bool replace) {
    reply_outcome(context.call.reply,
                  co_await trash_restore(*context.state, std::move(space), std::move(name),
                                         std::move(id), replace));
}

}  // namespace

Task<std::expected<std::string, std::string>> trash_restore(app::AppState& state, std::string space,
                                                            std::string name, std::string id,
                                                            bool replace) {
    const auto chosen = chosen_trash_id(state, space, name, id);
    if (!chosen) co_return std::unexpected(chosen.error());
    auto closed = co_await open_unmounted_disk(state, std::move(space), std::move(name), "cestino");
    if (!closed) co_return std::unexpected(std::move(closed.error()));
    state::OpenDisk& disk = closed->disk;
    // Runs before anything is changed, so an entry that fails the check does not cost the item
    // that replace would have moved aside.
    if (auto held = co_await engine::check_trash_entry_restorable(disk, *chosen); !held)
        co_return std::unexpected(held.error().message());
    auto restored = restore_entry(disk, *chosen, replace, state.snapshot_clock());
    if (!restored) co_return std::unexpected(restored.error().message());
    // Set ahead of the save so that save_disk_state finds it. The displaced item and the restored
    // one go into that same save.
    disk.full_state_due = true;
    const auto saved = co_await engine::save_disk_state(disk);
    if (!saved) co_return std::unexpected(saved.error().message());
    co_return std::move(*restored);
}

CommandRow trash_restore_row() {
    return async_command<trash_restore_command>("trash_restore", Arg<Text>{"name"},
                                                Arg<Space>{"space"}, Arg<Text>{"id"},
                                                Arg<Bool>{"replace"});
}

}  // namespace velmora::commands
