#pragma once
// The rows of the storage commands that read the storages of the spaces and their free space,
// offer the storages a disk may be imported onto or moved to, and attach a storage of the
// user's own.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_storage_space_commands(CommandTable& table);

}  // namespace velmora::commands
