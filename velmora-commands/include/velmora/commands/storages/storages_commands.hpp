#pragma once
// The rows of the storages family: the provider connections and the storage commands.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_storages_commands(CommandTable& table);

}  // namespace velmora::commands
