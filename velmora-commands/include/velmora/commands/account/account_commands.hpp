#pragma once
// The rows of the account commands: the local account's existence and creation, the sign-in
// and the link to the account service.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_account_commands(CommandTable& table);

}  // namespace velmora::commands
