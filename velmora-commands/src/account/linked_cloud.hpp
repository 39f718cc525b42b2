#pragma once
// The cloud part of an unlock of a linked installation, as the sign-in and a sign-in again to
// the cloud alone run it: the account connection under the settings' limit on `clock`
// (establish_within), never registering, since the link's account exists. When the limit
// passes, the account's cached cloud space (offline) or none; any other failure is logged and
// kept as the session's cloud_failure, which cloud_status shows. The "login.establish" timing line
// is written. The caller holds the session mutex and passes a config with a `cloud` link. Gives
// whether the limit passed.

#include <string_view>
#include <velmora/app/account_settings.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/session.hpp>
#include <velmora/app/shell_clock.hpp>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<bool> reconnect_linked_cloud(const desktop::App& app, app::Session& session,
                                                app::ShellClock& clock, const app::Config& config,
                                                std::string_view password,
                                                const app::AccountSettings& settings);

}  // namespace velmora::commands
