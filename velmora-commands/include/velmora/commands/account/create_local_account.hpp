#pragma once
// create_local_account: the local account of a fresh installation, left unlocked.
//
// The password is refused before anything is locked: empty with "err.pw.vuota", 1 to 7 Unicode
// code points with "err.pw.min8" (the password wraps the user key, and the same wrapped record
// later goes to the account service). Its UTF-8 bytes are otherwise used as they stand. Then,
// under the session mutex: an existing record (restored from "account.bak" when only the copy
// is there) fails with "account già esistente"; else a new user key is drawn, its record made
// with the account settings' Argon2id costs and saved as "account" and "account.bak", and the
// session gets the key and the local space over the data space. No catalog is loaded, no task
// started and the link to the account service is left alone. A refused or failed call leaves
// the session unchanged; the failures past the password checks are plain texts.

#include <expected>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/crypto/password_kdf.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> create_local_account(app::AppState& state,
                                                                          std::string_view password,
                                                                          crypto::KdfParams kdf);

// "create": "password".
[[nodiscard]] CommandRow create_local_account_row();

}  // namespace velmora::commands
