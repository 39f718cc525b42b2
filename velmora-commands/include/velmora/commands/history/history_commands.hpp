#pragma once
// The rows of the history commands: snapshots, past versions, file versions and the trash.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_history_commands(CommandTable& table);

}  // namespace velmora::commands
