#pragma once
// The recovery key's commands.
//
// has_recovery: whether the local account record holds a recovery wrap, read under the session
// mutex with the backup-restoring reader; no record at all is false, any other failed read its
// display text. Needs no signed-in session.
//
// generate_recovery: under the session mutex, without the local space "err.non_autenticato";
// else a new recovery key replaces the record's recovery wrap, in two steps, so that the key the
// user holds keeps opening every copy of the record until the new one has been shown. First
// the record with the new wrap pending beside the old one is saved locally (stage_recovery_key:
// the current password must open the record; a failure is its display text and the record stays
// as it was) and, when the session is online with a client and the cloud space is under this
// computer's user key, on the service ("account", then "account.bak"). A failed put of the
// service's "account" withdraws the pending wrap from the local record and is the command's
// failure, its storage text: no key is shown, the old one still opens both. Then `show` is
// given the key's 71-character text, held in locked memory; and last the record settled on the
// new wrap alone is saved on the service, then locally. A failed settling save is only logged
// (never the key): that copy keeps both wraps, and so still opens with the key just shown. A
// cloud space under another key keeps the service's record as it is: it wraps that other key,
// and overwriting it would lose the account's only copy on the service.
//
// The command answers through `show`, before the settling saves; the answer's own copy of the
// key is wiped once sent.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<bool, std::string>> has_recovery(app::AppState& state);

[[nodiscard]] Task<std::expected<void, std::string>> generate_recovery(
    app::AppState& state, std::string_view current_password,
    const std::function<void(const crypto::LockedText&)>& show);

// "has_recovery", no arguments.
[[nodiscard]] CommandRow has_recovery_row();
// "generate_recovery": "current".
[[nodiscard]] CommandRow generate_recovery_row();

}  // namespace velmora::commands
