#pragma once
// recover: the reset of a forgotten password with the recovery key, on the unlock screen. A new
// password under 8 code points is refused with "err.pw.min8" before anything else; then, under
// the session mutex, the record's recovery wrap is opened with the key written in the text (the
// hexadecimal digits, whatever stands around them) and the user key wrapped again under the new
// password, with a fresh salt, the account settings' costs (the defaults in the application)
// and the recovery wrap carried over (recover_account). Every failure past the length check is
// "err.recovery.non_valida", and the stored record stays as it was. The account stays locked,
// and the account service's password and copy of the record are left alone.

#include <expected>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/crypto/password_kdf.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> recover(app::AppState& state,
                                                             std::string_view recovery_key,
                                                             std::string_view new_password,
                                                             crypto::KdfParams kdf);

// "recover": "recoveryKey", "newPassword".
[[nodiscard]] CommandRow recover_row();

}  // namespace velmora::commands
