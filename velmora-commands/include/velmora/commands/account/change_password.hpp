#pragma once
// change_password: the signed-in user's password replaced, the user key kept: only its password
// wraps are made again, each with a fresh salt and the account settings' costs, the recovery
// wrap carried over.
//
// A new password under 8 code points is refused with "err.pw.min8" before anything else. Then,
// under the session mutex: without the local space "err.non_autenticato"; a cloud session
// without a client, or no cloud session while "config.json" holds a link, is
// "err.cloud.connettiti_per_pw" and nothing is read or sent. A cloud session with a client is
// the cloud mode, anything else the local mode, which never touches the network.
//
// The change is all or nothing. First, with nothing changed yet: the current password must open
// the local record ("Password attuale non corretta." when its wrap does not open, the display
// text of any other failure, a failed read among them) and, in cloud mode, the service's copy
// of the record ("err.cloud.identita_aggiorna" with the display text). Both new records are then
// built. Only then the writes: the service's password ("err.cloud.pw_cambio" with the storage
// error), the service's copy ("err.cloud.identita_aggiorna"), the local record (the display
// text). A write that fails after the service's password changed registers the current
// password again and, when the service's copy had been replaced, puts the old copy back, so the
// current password still opens everything; if that putting back fails too, one shell line names
// both failures. The session itself (user key, spaces, token) is not touched.

#include <expected>
#include <string>
#include <string_view>
#include <velmora/app/account_settings.hpp>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> change_password(
    app::AppState& state, std::string_view current_password, std::string_view new_password,
    app::AccountSettings settings);

// "change_password": "current", "newPassword".
[[nodiscard]] CommandRow change_password_row();

}  // namespace velmora::commands
