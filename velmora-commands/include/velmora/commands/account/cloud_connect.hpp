#pragma once
// cloud_connect: links the unlocked local account to an account of the account service. Under
// the session mutex: without a user key it fails with "err.non_autenticato_locale" and nothing
// else happens; else it takes the base address (control_plane_url of "config.json") and runs
// the account connection (establish_cloud_identity) with the e-mail and the password as
// received, which signs in or registers and sets up the cloud space in the session. A failure
// of the flow is answered unchanged, and the session keeps what the flow wrote.
//
// After the mutex, on success: `cloud` becomes {the base address used, the e-mail as received}
// through update_config, which changes nothing else, so a setting changed while the flow ran is
// kept; a failed write answers the operating system's text (the session keeps its cloud part and
// nothing is started). Then the sync resume starts, detached. Answers whether this device
// adopted the identity of an account that existed already.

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

[[nodiscard]] Task<std::expected<bool, std::string>> cloud_connect(
    desktop::App app, std::shared_ptr<app::AppState> state, std::string email,
    std::string_view password, app::AccountSettings settings);

// "cloud_connect": "email", "password".
[[nodiscard]] CommandRow cloud_connect_row();

}  // namespace velmora::commands
