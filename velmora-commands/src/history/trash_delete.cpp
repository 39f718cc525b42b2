/*
 * Deletes one trash entry for good, chosen by the id text the caller sends. The id is resolved
 * first, then the unmounted disk is opened, the entry is looked up in its trash, and the purge
 * runs with a predicate that matches that id alone.
 */
#include <algorithm>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/trash_delete.hpp>

#include "chosen_trash_id.hpp"
#include "released_data.hpp"
#include "unmounted_disk.hpp"

namespace velmora::commands {
namespace {

Task<void> trash_delete_command(CommandContext& context, std::string name, std::string space,
                                std::string id) {
    reply_outcome(context.call.reply, co_await trash_delete(*context.state, std::move(space),
                                                            std::move(name), std::move(id)));
}

}  // namespace

Task<std::expected<GcReport, std::string>> trash_delete(app::AppState& state, std::string space,
                                                        std::string name, std::string id) {
    // Must come before the next call, which moves space and name away. A refused id also ends the
    // command before the disk is opened.
    const auto chosen = chosen_trash_id(state, space, name, id);
    if (!chosen) co_return std::unexpected(chosen.error());
    auto closed = co_await open_unmounted_disk(state, std::move(space), std::move(name), "cestino");
    if (!closed) co_return std::unexpected(std::move(closed.error()));
    const auto& trash = closed->disk.trash;
    // Without this lookup an unknown id would reach the purge as a predicate that matches nothing,
    // instead of giving the not-found text.
    if (std::ranges::find(trash, *chosen, &state::TrashEntry::id) == trash.end())
        co_return std::unexpected(
            state::CoreError(state::CoreError::Kind::TrashEntryNotFound).message());
    co_return co_await purge_trash_entries(
        closed->disk, [id = *chosen](const state::TrashEntry& entry) { return entry.id == id; });
}

CommandRow trash_delete_row() {
    return async_command<trash_delete_command>("trash_delete", Arg<Text>{"name"},
                                               Arg<Space>{"space"}, Arg<Text>{"id"});
}

}  // namespace velmora::commands
