#pragma once
// has_account: whether the data space holds the local account record, read under the session
// mutex with the backup-restoring reader (account_storage.hpp: a lone "account.bak" is written
// back as "account" and the restore is noted for the next sign-in). Fails with the display text
// of any other read failure.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<bool, std::string>> has_account(app::AppState& state);

// "has_account", no arguments.
[[nodiscard]] CommandRow has_account_row();

}  // namespace velmora::commands
