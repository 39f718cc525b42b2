#pragma once
// The rows of the commands that take a whole disk elsewhere: encrypted packages out and in,
// moves between storages, and exports of its files to a folder or a ZIP archive.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_disk_transfer_commands(CommandTable& table);

}  // namespace velmora::commands
