#pragma once
// The account connection's options as the commands run it: the application's blocking pool for
// the passkey ceremony, the OPAQUE stretch and HTTP client of the account settings.

#include <velmora/app/account_settings.hpp>
#include <velmora/app/cloud_identity.hpp>
#include <velmora/desktop/desktop_app.hpp>

namespace velmora::commands {

inline app::CloudIdentityOptions cloud_identity_options(const desktop::App& app,
                                                        const app::AccountSettings& settings) {
    return app::CloudIdentityOptions{
        .blocking_pool = app.blocking_pool(),
        .on_second_factor = {},
        .opaque = settings.opaque,
        .http = settings.http,
    };
}

}  // namespace velmora::commands
