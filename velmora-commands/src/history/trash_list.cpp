/*
 * Lists the trash of an unmounted disk, newest deletion first. Each entry is turned into a
 * self-contained item while the disk is open, so the answer no longer depends on the disk once the
 * command ends and releases it.
 */
#include <algorithm>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/trash_id.hpp>
#include <velmora/commands/history/trash_list.hpp>

#include "unmounted_disk.hpp"

namespace velmora::commands {
namespace {

TrashItemInfo trash_item_info(const state::OpenDisk& disk, const state::TrashEntry& entry) {
    // The id travels as decimal text, the form parse_trash_id reads back. The size is looked up
    // through the entry's inode and covers a folder's whole subtree.
    return {.id = trash_id_text(entry.id),
            .original_path = entry.original_path,
            .kind = entry.kind == state::EntryKind::Folder ? "dir" : "file",
            .deleted_at = entry.deleted_at,
            .size = disk.fat.fat_subtree_size(entry.inode)};
}

Task<void> trash_list_command(CommandContext& context, std::string name, std::string space) {
    reply_outcome(context.call.reply,
                  co_await trash_list(*context.state, std::move(space), std::move(name)));
}

}  // namespace

Task<std::expected<std::vector<TrashItemInfo>, std::string>> trash_list(app::AppState& state,
                                                                        std::string space,
                                                                        std::string name) {
    auto closed = co_await open_unmounted_disk(state, std::move(space), std::move(name), "cestino");
    if (!closed) co_return std::unexpected(std::move(closed.error()));
    std::vector<TrashItemInfo> items;
    items.reserve(closed->disk.trash.size());
    for (const state::TrashEntry& entry : closed->disk.trash)
        items.push_back(trash_item_info(closed->disk, entry));
    // Sorts by deletion time downwards. Being stable, it leaves entries with equal times in the
    // order the disk's trash holds them.
    std::ranges::stable_sort(items, std::ranges::greater{}, &TrashItemInfo::deleted_at);
    co_return items;
}

CommandRow trash_list_row() {
    return async_command<trash_list_command>("trash_list", Arg<Text>{"name"}, Arg<Space>{"space"});
}

}  // namespace velmora::commands
