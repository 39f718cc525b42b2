#include <velmora/commands/disks/create_disk.hpp>
#include <velmora/commands/disks/delete_disk.hpp>
#include <velmora/commands/disks/disk_commands.hpp>
#include <velmora/commands/disks/list_disks.hpp>
#include <velmora/commands/disks/nome_disco_libero.hpp>
#include <velmora/commands/disks/purge_disk.hpp>
#include <velmora/commands/disks/rename_disk.hpp>
#include <velmora/commands/disks/restore_disk.hpp>
#include <velmora/commands/disks/trashed_disks.hpp>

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
    table.add(async_command<create_disk_row>("create_disk", Arg<Text>{"name"}));
    table.add(async_command<nome_disco_libero_row>("nome_disco_libero", Arg<Text>{"name"},
                                                   Arg<Space>{"space"}));
    table.add(async_command<rename_disk_row>("rename_disk", Arg<Text>{"name"}, Arg<Space>{"space"},
                                             Arg<Text>{"newName"},
                                             Arg<Optional<Text>>{"description"}));
    table.add(async_command<trashed_disks_row>("trashed_disks", Arg<Space>{"space"}));
    table.add(
        async_command<delete_disk_row>("delete_disk", Arg<Text>{"name"}, Arg<Space>{"space"}));
    table.add(
        async_command<restore_disk_row>("restore_disk", Arg<Text>{"name"}, Arg<Space>{"space"}));
    table.add(async_command<purge_disk_row>("purge_disk", Arg<Text>{"name"}, Arg<Space>{"space"},
                                            Arg<Optional<Bool>>{"secure"}));
}

}  // namespace velmora::commands
