#pragma once
// What tells the three provider connections apart: names, the cancel cell, the session fields
// and the origin setting, the build's registration, the addresses and the texts of their failures.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/storage_choice/oauth_provider.hpp>
#include <velmora/storage/oauth_authorize_url.hpp>
#include <velmora/storage/oauth_token_endpoint.hpp>

namespace velmora::commands {

struct ProviderValues {
    std::string_view display_name;  // "Dropbox": the `provider` of errors, page and label
    std::shared_ptr<app::WakeSignal> app::AppState::*cancel;
    std::optional<crypto::LockedText> app::Session::*credential;
    std::string app::Session::*account;
    // When set, the origin of every address in place of the three below.
    std::optional<std::string> app::ProviderConnectSettings::*origin_override;
    std::string_view client_id;
    std::string_view missing_refresh_token;
    std::string_view authorize_origin;
    std::string_view token_origin;
    std::string_view identity_origin;
    std::string (*authorize_url)(const storage::AuthorizeRequest&, std::string_view origin);
    storage::OAuthTokenEndpoint (*token_endpoint)(std::string_view origin);
};

// provider: Dropbox, GoogleDrive or OneDrive.
[[nodiscard]] const ProviderValues& provider_values(OauthProvider provider);

}  // namespace velmora::commands
