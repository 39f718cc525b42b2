#pragma once
// The rows of the provider connections: "dropbox_connect", "gdrive_connect",
// "onedrive_connect" (provider_connection.hpp), their three "*_connect_cancel" (asynchronous:
// notify-all on the provider's cancel cell, answering null; they take no lock and cannot fail)
// and "oauth_linked" with the argument "provider".

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_oauth_connect_commands(CommandTable& table);

}  // namespace velmora::commands
