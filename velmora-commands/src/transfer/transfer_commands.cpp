#include <velmora/commands/transfer/backup_commands.hpp>
#include <velmora/commands/transfer/data_folder_commands.hpp>
#include <velmora/commands/transfer/transfer_commands.hpp>

namespace velmora::commands {

void add_transfer_commands(CommandTable& table) {
    table.add(space_dir_row());
    table.add(pick_space_dir_row());
    table.add(set_space_dir_row());
    table.add(export_backup_row());
    table.add(import_backup_row());
}

}  // namespace velmora::commands
