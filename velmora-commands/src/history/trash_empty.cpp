/*
 * Purges the whole trash of an unmounted disk and answers with the purge's report, or with the
 * text of the opening's failure.
 */
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/trash_empty.hpp>

#include "released_data.hpp"
#include "unmounted_disk.hpp"

namespace velmora::commands {
namespace {

Task<void> trash_empty_command(CommandContext& context, std::string name, std::string space) {
    reply_outcome(context.call.reply,
                  co_await trash_empty(*context.state, std::move(space), std::move(name)));
}

}  // namespace

Task<std::expected<GcReport, std::string>> trash_empty(app::AppState& state, std::string space,
                                                       std::string name) {
    auto closed = co_await open_unmounted_disk(state, std::move(space), std::move(name), "cestino");
    if (!closed) co_return std::unexpected(std::move(closed.error()));
    // The predicate accepts every entry, so no list of ids is needed. Awaiting here rather than
    // handing the task back keeps closed, and the disk the purge works on, alive until the purge
    // ends.
    co_return co_await purge_trash_entries(closed->disk,
                                           [](const state::TrashEntry&) { return true; });
}

CommandRow trash_empty_row() {
    return async_command<trash_empty_command>("trash_empty", Arg<Text>{"name"},
                                              Arg<Space>{"space"});
}

}  // namespace velmora::commands
