#pragma once
// The rows of the history commands: snapshots and the kept versions of files.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_history_commands(CommandTable& table);

}  // namespace velmora::commands
