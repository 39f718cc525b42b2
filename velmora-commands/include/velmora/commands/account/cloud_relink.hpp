#pragma once
// cloud_relink: links again an installation whose unlock the account service refused, because
// the password this computer unlocks with is not the account's any more (a recovery key set a
// new one here, or a password change could not be confirmed). Under the session mutex: without
// a user key "err.non_autenticato_locale"; without a link in "config.json"
// "err.cloud.non_collegato"; a `password` that does not open the local record "Password
// attuale non corretta.". Then it signs in to the linked account with `cloud_password` or,
// when the service refuses it, with `password` (a second factor as at any sign-in; never a
// registration), since a relink stopped halfway may have left the service at `password`; it
// opens the service's copy of the record with `cloud_password` or, when that one signed in,
// with `password`; a `cloud_password` that neither signs in nor opens the copy is refused with
// "err.cloud.pw_errata". It changes the account's password to `password` on the service and
// its copy (password_everywhere.hpp), and sets up the cloud part as an unlock does, with
// `password`. Every failure is answered as its step gives it and leaves the installation
// local-only; on success the sign-in's failure is forgotten and the sync resume starts,
// detached. Answers whether the local account was replaced by the account's.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/app/account_settings.hpp>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<bool, std::string>> cloud_relink(
    desktop::App app, std::shared_ptr<app::AppState> state, std::string_view cloud_password,
    std::string_view password, app::AccountSettings settings);

// "cloud_relink": "cloudPassword", "password".
[[nodiscard]] CommandRow cloud_relink_row();

}  // namespace velmora::commands
