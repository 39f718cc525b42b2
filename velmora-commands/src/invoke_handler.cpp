/*
 * Gathers the commands of every group into one table and dispatches incoming calls through it.
 * Each call handed to invoke_handler is looked up in the same table, so a command is reachable
 * here only if one of the group functions has added it.
 */
#include <velmora/commands/account/account_commands.hpp>
#include <velmora/commands/application/information_commands.hpp>
#include <velmora/commands/application/settings_commands.hpp>
#include <velmora/commands/application/shell_commands.hpp>
#include <velmora/commands/application/status_commands.hpp>
#include <velmora/commands/disks/disk_commands.hpp>
#include <velmora/commands/history/history_commands.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/commands/service/service_commands.hpp>
#include <velmora/commands/storages/storages_commands.hpp>
#include <velmora/commands/transfer/transfer_commands.hpp>

namespace velmora::commands {

const CommandTable& program_commands() {
    // Filled once, on the first call, and safely so if several threads arrive together. Later
    // calls get the same table by const reference.
    static const CommandTable table = [] {
        CommandTable commands;
        add_shell_commands(commands);
        add_disk_commands(commands);
        add_history_commands(commands);
        add_settings_commands(commands);
        add_status_commands(commands);
        add_information_commands(commands);
        add_account_commands(commands);
        add_service_commands(commands);
        add_transfer_commands(commands);
        add_storages_commands(commands);
        return commands;
    }();
    return table;
}

bool invoke_handler(desktop::App& app, desktop::Call& call) {
    return dispatch(program_commands(), app, call);
}

}  // namespace velmora::commands
