#include <velmora/commands/disks/disk_commands.hpp>
#include <velmora/commands/disks/list_disks.hpp>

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
}

}  // namespace velmora::commands
