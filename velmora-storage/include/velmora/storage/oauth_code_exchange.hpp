#pragma once
// exchange_authorization_code: the last step of linking an account. POSTs the authorisation
// code with the PKCE verifier and the same redirect address to the provider's token endpoint,
// the form's fields in this order: code, grant_type ("authorization_code"), client_id,
// client_secret (only when the endpoint has one: Google), code_verifier, redirect_uri, scope
// (only when the endpoint has one: Microsoft). Not retried. Failures, all StorageError:
//   - the request not sent or its reply not read: storage_error_from_http;
//   - a status outside 200 to 299: Backend "scambio codice {provider}: {status} {excerpt}"
//     (status_text and body_excerpt);
//   - a body that is not JSON: Backend with the JSON parser's message;
//   - no string "refresh_token": Backend with the exchange's missing_refresh_token text.
// The access token is the string "access_token", else empty. The form and the reply's body are
// wiped before they are freed, and the tokens held only in LockedText. The refresh grant of a
// linked account is oauth_session.hpp's, not this.

#include <string_view>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/oauth_token_endpoint.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

struct AuthorizationCodeGrant {
    crypto::LockedText refresh_token{""};
    crypto::LockedText access_token{""};  // empty when the reply had none
};

struct AuthorizationCodeExchange {
    const crypto::LockedText& code;
    std::string_view code_verifier;
    std::string_view redirect_address;
    std::string_view missing_refresh_token;  // the provider's text for a reply without one
};

[[nodiscard]] Task<Result<AuthorizationCodeGrant>> exchange_authorization_code(
    const HttpClient& http, const OAuthTokenEndpoint& endpoint,
    const AuthorizationCodeExchange& exchange);

}  // namespace velmora::storage
