/*
 * Fills the command table with the OAuth connect commands first and the storage space commands
 * after them.
 */
#include <velmora/commands/storages/oauth_connect_commands.hpp>
#include <velmora/commands/storages/storage_space_commands.hpp>
#include <velmora/commands/storages/storages_commands.hpp>

namespace velmora::commands {

void add_storages_commands(CommandTable& table) {
    add_oauth_connect_commands(table);
    add_storage_space_commands(table);
}

}  // namespace velmora::commands
