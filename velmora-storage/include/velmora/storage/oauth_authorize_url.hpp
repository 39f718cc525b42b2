#pragma once
// The addresses that send the user's browser to a provider to link an account: the provider's
// authorisation endpoint with the client id, the PKCE challenge (S256), the redirect address
// and the request's state, each value percent-encoded, asking for a refresh token and for the
// application's own folder only. The state comes last; the loopback listener refuses a
// redirect that does not bring it back.

#include <cstdint>
#include <string>
#include <string_view>
#include <velmora/storage/oauth_token_endpoint.hpp>

namespace velmora::storage {

inline constexpr std::uint16_t kOAuthLoopbackPort = 53682;
inline constexpr std::string_view kOAuthRedirectAddress = "http://localhost:53682";

struct AuthorizeRequest {
    std::string_view client_id;
    std::string_view code_challenge;
    std::string_view redirect_address = kOAuthRedirectAddress;
    std::string_view state;
};

[[nodiscard]] std::string onedrive_authorize_url(const AuthorizeRequest& request,
                                                 std::string_view origin = kMicrosoftLoginOrigin);

[[nodiscard]] std::string gdrive_authorize_url(const AuthorizeRequest& request,
                                               std::string_view origin = kGoogleAccountsOrigin);

[[nodiscard]] std::string dropbox_authorize_url(const AuthorizeRequest& request,
                                                std::string_view origin = kDropboxWebOrigin);

}  // namespace velmora::storage
