/*
 * Registers the disk commands in a table, each under the name callers use. A row pairs that name
 * and its argument list with a coroutine handler, and is either built here with async_command or
 * obtained from a function that returns a finished row. When a command runs, its arguments are
 * converted by the listed descriptors and passed to the handler after the context. The two
 * handlers defined here await the operation and turn its expected result into one reply, success
 * or failure.
 */
#include <velmora/commands/disks/clear_cache.hpp>
#include <velmora/commands/disks/convert_disk_format.hpp>
#include <velmora/commands/disks/create_cloud_disk.hpp>
#include <velmora/commands/disks/create_disk.hpp>
#include <velmora/commands/disks/delete_disk.hpp>
#include <velmora/commands/disks/disk_cache.hpp>
#include <velmora/commands/disks/disk_commands.hpp>
#include <velmora/commands/disks/disk_size.hpp>
#include <velmora/commands/disks/drive_letters.hpp>
#include <velmora/commands/disks/list_disks.hpp>
#include <velmora/commands/disks/mount_disk.hpp>
#include <velmora/commands/disks/nome_disco_libero.hpp>
#include <velmora/commands/disks/open_files_state.hpp>
#include <velmora/commands/disks/pending_status.hpp>
#include <velmora/commands/disks/pin_disk.hpp>
#include <velmora/commands/disks/pin_offline.hpp>
#include <velmora/commands/disks/publish_disk.hpp>
#include <velmora/commands/disks/purge_disk.hpp>
#include <velmora/commands/disks/reconnect_disk.hpp>
#include <velmora/commands/disks/remove_orphans.hpp>
#include <velmora/commands/disks/rename_disk.hpp>
#include <velmora/commands/disks/restore_disk.hpp>
#include <velmora/commands/disks/sync_now.hpp>
#include <velmora/commands/disks/trashed_disks.hpp>
#include <velmora/commands/disks/unblock_disk.hpp>
#include <velmora/commands/disks/unmount_disk.hpp>
#include <velmora/commands/disks/verify_disk.hpp>

namespace velmora::commands {
namespace {

// The list goes out as ordered_json, which keeps the fields of each entry in the order they were
// written; plain nlohmann::json would sort them by key.
Task<void> list_disks_row(CommandContext& context) {
    const auto listed = co_await list_disks(*context.state);
    if (listed) {
        context.call.reply.succeed_ordered(nlohmann::ordered_json(*listed));
    } else {
        context.call.reply.fail(listed.error());
    }
}

// The strings are taken by value so the coroutine owns them while it is suspended. An absent force
// counts as false, so a forced unmount happens only when the caller asks for it explicitly.
Task<void> unmount_disk_row(CommandContext& context, std::string name, std::string space,
                            std::optional<bool> force) {
    const auto closed =
        co_await unmount_disk(*context.state, context.app.blocking_pool(), std::move(name),
                              std::move(space), force.value_or(false));
    if (closed) {
        // A successful unmount has no data to return, so the reply carries null.
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.fail(closed.error());
    }
}

}  // namespace

void add_disk_commands(CommandTable& table) {
    table.add(async_command<list_disks_row>("list_disks"));
    table.add(mount_disk_row());
    // Descriptors follow the order of the handler's parameters after the context: "name", "space"
    // and "force" fill name, space and force. Each descriptor must also suit its parameter, as
    // Optional<Bool> does for std::optional<bool>.
    table.add(async_command<unmount_disk_row>("unmount_disk", Arg<Text>{"name"},
                                              Arg<Space>{"space"}, Arg<Optional<Bool>>{"force"}));
    table.add(async_command<create_disk_row>("create_disk", Arg<Text>{"name"}));
    table.add(create_byo_disk_row());
    table.add(create_velmora_disk_row());
    table.add(async_command<nome_disco_libero_row>("nome_disco_libero", Arg<Text>{"name"},
                                                   Arg<Space>{"space"}));
    // The quoted strings are the argument names callers send, so they need not match the C++
    // parameter names, and changing one changes the command's interface.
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
    table.add(verifica_disco_row());
    table.add(sync_now_row());
    table.add(publish_disk_row());
    table.add(cache_stats_row());
    table.add(set_offline_row());
    table.add(unpin_offline_row());
    table.add(pending_status_row());
    table.add(pin_disk_row());
    table.add(pin_offline_row());
    table.add(clear_cache_row());
    table.add(free_drives_row());
    table.add(open_in_explorer_row());
    table.add(file_aperti_in_modifica_row());
    table.add(dimensione_disco_row());
    table.add(imposta_dimensione_disco_row());
    table.add(reconnect_byo_disk_row());
    table.add(sblocca_disco_row());
    table.add(rimuovi_orfani_row());
    table.add(convert_disk_format_row());
}

}  // namespace velmora::commands
