#include <velmora/commands/transfer/data_folder_commands.hpp>
#include <velmora/commands/transfer/transfer_commands.hpp>

namespace velmora::commands {

void add_transfer_commands(CommandTable& table) {
    table.add(space_dir_row());
    table.add(pick_space_dir_row());
}

}  // namespace velmora::commands
