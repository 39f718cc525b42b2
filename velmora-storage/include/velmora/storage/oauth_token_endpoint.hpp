#pragma once
// OAuthTokenEndpoint: what one provider's token endpoint needs for the refresh-token grant and
// the authorisation-code exchange, and how its failures read. The three providers' values come
// from the functions below; the origin parameter lets tests point them at a fake server.
//
// The form fields are sent in the provider's order: grant fields, then client_id, then
// client_secret (only when not empty: Google), then scope (only when not empty: Microsoft).

#include <string>
#include <string_view>
#include <vector>

namespace velmora::storage {

inline constexpr std::string_view kMicrosoftLoginOrigin = "https://login.microsoftonline.com";
inline constexpr std::string_view kGoogleTokenOrigin = "https://oauth2.googleapis.com";
inline constexpr std::string_view kGoogleAccountsOrigin = "https://accounts.google.com";
inline constexpr std::string_view kDropboxApiOrigin = "https://api.dropboxapi.com";
inline constexpr std::string_view kDropboxWebOrigin = "https://www.dropbox.com";

inline constexpr std::string_view kMicrosoftScope = "Files.ReadWrite.AppFolder offline_access";
inline constexpr std::string_view kGoogleDriveAppDataScope =
    "https://www.googleapis.com/auth/drive.appdata";

struct OAuthTokenEndpoint {
    std::string provider;  // as failure texts name it: "Microsoft", "Google", "Dropbox"
    std::string url;       // the token endpoint, e.g. origin + "/oauth2/token"
    std::string client_id;
    std::string client_secret;
    std::string scope;
    // A 400 reply whose text contains one of these means the refresh token was revoked.
    std::vector<std::string> revocation_signals;
};

[[nodiscard]] OAuthTokenEndpoint microsoft_token_endpoint(
    std::string client_id, std::string_view origin = kMicrosoftLoginOrigin);

[[nodiscard]] OAuthTokenEndpoint google_token_endpoint(
    std::string client_id, std::string client_secret, std::string_view origin = kGoogleTokenOrigin);

[[nodiscard]] OAuthTokenEndpoint dropbox_token_endpoint(
    std::string app_key, std::string_view origin = kDropboxApiOrigin);

}  // namespace velmora::storage
