/*
 * Opens the named disk, lists what is pending in its state and answers with a flag, the files and
 * the chunks. The command sends that as ordered JSON, or the error text when the disk cannot be
 * opened.
 */
#include <velmora/app/disk_in_space.hpp>
#include <velmora/commands/disks/pending_status.hpp>
#include <velmora/state/pending_uploads.hpp>

namespace velmora::commands {
namespace {

Task<void> pending_status_command(CommandContext& context, std::string name) {
    const auto pending = co_await pending_status(*context.state, std::move(name));
    if (pending) {
        context.call.reply.succeed_ordered(nlohmann::ordered_json(*pending));
    } else {
        context.call.reply.fail(pending.error());
    }
}

}  // namespace

Task<std::expected<PendingInfo, std::string>> pending_status(app::AppState& state,
                                                             std::string name) {
    const auto disk =
        co_await app::open_disk_in_space(state, std::move(name), engine::Realignment::InMemory);
    // The open is the only step whose failure becomes an error answer; a disk with nothing pending
    // still succeeds.
    if (!disk) co_return std::unexpected(disk.error());
    const state::PendingStatus pending = state::list_pending_files(*disk);
    co_return PendingInfo{
        .has_pending = pending.has_local_state, .files = pending.files, .chunks = pending.chunks};
}

CommandRow pending_status_row() {
    return async_command<pending_status_command>("pending_status", Arg<Text>{"name"});
}

}  // namespace velmora::commands
