#pragma once
// The recovery key's commands.
//
// has_recovery: whether the local account record holds a recovery wrap, read under the session
// mutex with the backup-restoring reader; no record at all is false, any other failed read its
// display text. Needs no signed-in session.
//
// generate_recovery: under the session mutex, without the local space "err.non_autenticato";
// else a new recovery key replaces the record's recovery wrap (make_recovery_key: the current
// password must open the record; a failure is its display text and the record stays as it was).
// Then, when the session is online with a client and the cloud space is under this computer's
// user key, the local record's bytes go to the service as "account" and, once that put
// succeeded, as "account.bak". A cloud space under another key keeps the service's record as
// it is: it wraps that other key, and overwriting it would lose the account's only copy on the
// service. A failed copy is logged with its step and the storage error (never the key) and the
// command still succeeds. Answers the key's 71-character text, held in locked memory until it is
// answered; the answer's own copy is wiped once sent.

#include <expected>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<bool, std::string>> has_recovery(app::AppState& state);

[[nodiscard]] Task<std::expected<crypto::LockedText, std::string>> generate_recovery(
    app::AppState& state, std::string_view current_password);

// "has_recovery", no arguments.
[[nodiscard]] CommandRow has_recovery_row();
// "generate_recovery": "current".
[[nodiscard]] CommandRow generate_recovery_row();

}  // namespace velmora::commands
