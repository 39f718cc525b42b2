#pragma once
// The rows of the transfer commands: the data folder, the backup archive, packages, moves and
// exports of a disk's files.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_transfer_commands(CommandTable& table);

}  // namespace velmora::commands
