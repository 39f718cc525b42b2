#pragma once
// login: the unlock screen's sign-in. Under the session mutex it unlocks the local account with
// the password, gives the session the user key and the local space, and prepares the local
// catalog: disks of the disk trash whose deletion time plus 30 days is not later than now are
// destroyed (purge_expired_disks), then the local folders of disks no longer in the catalog go.
// A failed preparation does not stop the sign-in.
//
// When "config.json" links the installation to the account service, the account connection
// (establish_cloud_identity) runs with the link's e-mail and the address of control_plane_url,
// within the account settings' cloud limit (establish_within: the time at the authenticator is
// not counted). A flow that fails in time is logged as "login establish_cloud: errore (…)" and
// the sign-in goes on. When the limit passes, the cloud part becomes the one of the account's
// local cache (offline), or none, each with its shell line.
//
// After the mutex: the sync resume unless the limit passed, the reclaims, the session-expiry
// watch (one at most); all detached. Timing lines "login.local", "login.establish" (only with a
// link) and "login.total". Answers whether the account record had been restored from its copy
// since the last sign-in. Only the unlock fails the call, with its plain text
// (data_format_error_text); the session is then unchanged and nothing is logged or started.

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

[[nodiscard]] Task<std::expected<bool, std::string>> login(desktop::App app,
                                                           std::shared_ptr<app::AppState> state,
                                                           std::string_view password,
                                                           app::AccountSettings settings);

// "login": "password".
[[nodiscard]] CommandRow login_row();

}  // namespace velmora::commands
