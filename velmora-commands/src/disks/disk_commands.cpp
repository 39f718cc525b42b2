#include <velmora/commands/disks/disk_cache.hpp>
#include <velmora/commands/disks/disk_commands.hpp>
#include <velmora/commands/disks/drive_letters.hpp>
#include <velmora/commands/disks/list_disks.hpp>
#include <velmora/commands/disks/open_files_state.hpp>
#include <velmora/commands/disks/sync_now.hpp>
#include <velmora/commands/disks/verify_disk.hpp>

namespace velmora::commands {
namespace {

Task<void> list_disks_row(CommandContext& context) {
    const auto listed = co_await list_disks(*context.state);
    if (listed) {
        context.call.reply.succeed_ordered(nlohmann::ordered_json(*listed));
    } else {
        context.call.reply.fail(listed.error());
    }
}

}  // namespace

void add_disk_commands(CommandTable& table) {
    table.add(async_command<list_disks_row>("list_disks"));
    table.add(verifica_disco_row());
    table.add(sync_now_row());
    table.add(cache_stats_row());
    table.add(set_offline_row());
    table.add(unpin_offline_row());
    table.add(free_drives_row());
    table.add(open_in_explorer_row());
    table.add(file_aperti_in_modifica_row());
}

}  // namespace velmora::commands
