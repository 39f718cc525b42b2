#include <velmora/storage/oauth_token_endpoint.hpp>

namespace velmora::storage {

OAuthTokenEndpoint microsoft_token_endpoint(std::string client_id, std::string_view origin) {
    return {.provider = "Microsoft",
            .url = std::string(origin) + "/common/oauth2/v2.0/token",
            .client_id = std::move(client_id),
            .client_secret = {},
            .scope = std::string(kMicrosoftScope),
            .revocation_signals = {"invalid_grant", "AADSTS50173", "AADSTS70000", "AADSTS700082"}};
}

OAuthTokenEndpoint google_token_endpoint(std::string client_id, std::string client_secret,
                                         std::string_view origin) {
    return {.provider = "Google",
            .url = std::string(origin) + "/token",
            .client_id = std::move(client_id),
            .client_secret = std::move(client_secret),
            .scope = {},
            .revocation_signals = {"invalid_grant"}};
}

OAuthTokenEndpoint dropbox_token_endpoint(std::string app_key, std::string_view origin) {
    return {.provider = "Dropbox",
            .url = std::string(origin) + "/oauth2/token",
            .client_id = std::move(app_key),
            .client_secret = {},
            .scope = {},
            .revocation_signals = {"invalid_grant"}};
}

}  // namespace velmora::storage
