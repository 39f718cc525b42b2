#pragma once
// The rows of the disk commands: the disk list, and the commands on one disk.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_disk_commands(CommandTable& table);

}  // namespace velmora::commands
