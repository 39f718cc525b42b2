#pragma once
// The service commands' rows: the update check and the download page, the diagnostic reports
// and their consent, the rating prompt and the promotions.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_service_commands(CommandTable& table);

}  // namespace velmora::commands
