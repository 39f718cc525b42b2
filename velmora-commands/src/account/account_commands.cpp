#include <velmora/commands/account/account_commands.hpp>
#include <velmora/commands/account/cloud_connect.hpp>
#include <velmora/commands/account/create_local_account.hpp>
#include <velmora/commands/account/has_account.hpp>
#include <velmora/commands/account/login.hpp>

namespace velmora::commands {

void add_account_commands(CommandTable& table) {
    table.add(has_account_row());
    table.add(create_local_account_row());
    table.add(login_row());
    table.add(cloud_connect_row());
}

}  // namespace velmora::commands
