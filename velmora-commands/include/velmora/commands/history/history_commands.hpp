#pragma once
// The rows of the history commands: snapshots, versions and the trash of one disk.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_history_commands(CommandTable& table);

}  // namespace velmora::commands
