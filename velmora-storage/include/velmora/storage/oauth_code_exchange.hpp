#pragma once
// exchange_authorization_code: the last step of linking an account. Sends the authorisation
// code with the PKCE verifier and the same redirect address to the provider's token endpoint
// and returns the grant. A linking must end with a refresh token: a reply without one fails
// with Backend "risposta senza refresh_token". The other failures read as those of a refresh
// (oauth_session.hpp): Offline or Backend without a reply, AuthRevoked for 401 or a 400 with a
// revocation signal, Backend with the provider's text otherwise. Not retried.

#include <chrono>
#include <memory>
#include <string_view>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/oauth_token_endpoint.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

struct OAuthGrant {
    std::shared_ptr<const crypto::LockedText> access_token;
    std::chrono::seconds lifetime{};  // how long the access token may be used from now
    std::shared_ptr<const crypto::LockedText> refresh_token;
};

struct AuthorizationCodeExchange {
    const crypto::LockedText& code;
    std::string_view code_verifier;
    std::string_view redirect_address;
};

[[nodiscard]] Task<Result<OAuthGrant>> exchange_authorization_code(
    const HttpClient& http, const OAuthTokenEndpoint& endpoint,
    const AuthorizationCodeExchange& exchange);

}  // namespace velmora::storage
