#pragma once
// cloud_reconnect: signs in again to the linked account alone, with the password this computer
// unlocks with, while the local space stays unlocked and its drives stay mounted: after the
// service let the session expire, or when the cloud part was lost at the unlock. Under the
// session mutex: without a user key "err.non_autenticato_locale", without a link in
// "config.json" "err.cloud.non_collegato", a password that does not open the local record the
// sign-in's own error. Then the cloud part goes and every drive of a cloud disk (its views
// too) is unmounted (release_mounts) with the mutex released, and the cloud part is set up
// again as an unlock does (never registering). The sync resume and the session's expiry watch
// start after. Answers whether the cloud part is online.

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

[[nodiscard]] Task<std::expected<bool, std::string>> cloud_reconnect(
    desktop::App app, std::shared_ptr<app::AppState> state, std::string_view password,
    app::AccountSettings settings);

// "cloud_reconnect": "password".
[[nodiscard]] CommandRow cloud_reconnect_row();

}  // namespace velmora::commands
