/*
 * Holds one constant table for each of Dropbox, Google Drive and OneDrive, so the connection code
 * can stay the same for the three and read the differences from a ProviderValues. Session, state
 * and settings fields are stored as member pointers, which the caller applies to its own objects.
 * The addresses are defaults, and the two function entries take the origin as an argument so that
 * an override can replace it. provider_values picks the table.
 */
#include "provider_values.hpp"

#include <velmora/storage/provider_settings.hpp>

namespace velmora::commands {
namespace {

// These origins serve the identity request; the authorize and token origins come from the storage
// layer's provider settings.
constexpr std::string_view kDropboxIdentityOrigin = "https://api.dropboxapi.com";
constexpr std::string_view kDriveIdentityOrigin = "https://www.googleapis.com";
constexpr std::string_view kGraphIdentityOrigin = "https://graph.microsoft.com";

const ProviderValues kDropbox{
    .display_name = "Dropbox",
    .cancel = &app::AppState::dropbox_cancel,
    .credential = &app::Session::dropbox_credentials,
    .account = &app::Session::dropbox_account,
    .origin_override = &app::ProviderConnectSettings::dropbox_origin,
    .client_id = storage::kDropboxAppKey,
    .missing_refresh_token =
        "Dropbox non ha restituito un refresh token (serve token_access_type=offline)",
    .authorize_origin = storage::kDropboxWebOrigin,
    .token_origin = storage::kDropboxApiOrigin,
    .identity_origin = kDropboxIdentityOrigin,
    .authorize_url =
        [](const storage::AuthorizeRequest& request, std::string_view origin) {
            // The lambda captures nothing, which lets it convert to the plain function pointer the
            // struct holds; a capture would not compile.
            return storage::dropbox_authorize_url(request, origin);
        },
    .token_endpoint =
        [](std::string_view origin) {
            return storage::dropbox_token_endpoint(std::string(storage::kDropboxAppKey), origin);
        },
};

// The token endpoint takes a client secret besides the client id, unlike those of the other two
// providers.
const ProviderValues kGoogleDrive{
    .display_name = "Google Drive",
    .cancel = &app::AppState::gdrive_cancel,
    .credential = &app::Session::gdrive_credentials,
    .account = &app::Session::gdrive_account,
    .origin_override = &app::ProviderConnectSettings::gdrive_origin,
    .client_id = storage::kGdriveClientId,
    .missing_refresh_token =
        "Google non ha restituito un refresh token (servono "
        "access_type=offline e prompt=consent)",
    .authorize_origin = storage::kGoogleAccountsOrigin,
    .token_origin = storage::kGoogleTokenOrigin,
    .identity_origin = kDriveIdentityOrigin,
    .authorize_url =
        [](const storage::AuthorizeRequest& request, std::string_view origin) {
            return storage::gdrive_authorize_url(request, origin);
        },
    .token_endpoint =
        [](std::string_view origin) {
            return storage::google_token_endpoint(std::string(storage::kGdriveClientId),
                                                  std::string(storage::kGdriveClientSecret),
                                                  origin);
        },
};

// Authorize and token requests share the Microsoft login origin, while the identity request goes
// to Graph, so the two kinds of address must not be merged into one.
const ProviderValues kOneDrive{
    .display_name = "OneDrive",
    .cancel = &app::AppState::onedrive_cancel,
    .credential = &app::Session::onedrive_credentials,
    .account = &app::Session::onedrive_account,
    .origin_override = &app::ProviderConnectSettings::onedrive_origin,
    .client_id = storage::kOneDriveClientId,
    .missing_refresh_token =
        "Microsoft non ha restituito un refresh token (serve lo scope offline_access)",
    .authorize_origin = storage::kMicrosoftLoginOrigin,
    .token_origin = storage::kMicrosoftLoginOrigin,
    .identity_origin = kGraphIdentityOrigin,
    .authorize_url =
        [](const storage::AuthorizeRequest& request, std::string_view origin) {
            return storage::onedrive_authorize_url(request, origin);
        },
    .token_endpoint =
        [](std::string_view origin) {
            return storage::microsoft_token_endpoint(std::string(storage::kOneDriveClientId),
                                                     origin);
        },
};

}  // namespace

// Any value other than GoogleDrive and OneDrive, None included, gives the Dropbox table. The
// reference is to a constant with static lifetime, so callers may keep it.
const ProviderValues& provider_values(OauthProvider provider) {
    switch (provider) {
        case OauthProvider::GoogleDrive:
            return kGoogleDrive;
        case OauthProvider::OneDrive:
            return kOneDrive;
        default:
            return kDropbox;
    }
}

}  // namespace velmora::commands
