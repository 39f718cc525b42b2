#include <velmora/storage/oauth_code_exchange.hpp>

#include "oauth_token_request.hpp"

namespace velmora::storage {
namespace {

constexpr TokenRequestTexts kExchangeTexts{"codice di autorizzazione",
                                           "risposta del codice senza access_token",
                                           "risposta del codice non in formato JSON"};

std::vector<FormField> code_grant(const AuthorizationCodeExchange& exchange) {
    return {{"grant_type", "authorization_code"},
            {"code", exchange.code.view()},
            {"redirect_uri", exchange.redirect_address},
            {"code_verifier", exchange.code_verifier}};
}

}  // namespace

Task<Result<OAuthGrant>> exchange_authorization_code(const HttpClient& http,
                                                     const OAuthTokenEndpoint& endpoint,
                                                     const AuthorizationCodeExchange& exchange) {
    // A local, not a braced argument: g++ 12 cannot copy that into the coroutine frame.
    std::vector<FormField> grant = code_grant(exchange);
    Result<TokenReply> reply =
        co_await request_token(http, endpoint, std::move(grant), kExchangeTexts);
    if (!reply) co_return std::unexpected(reply.error());
    if (!reply->refresh_token || reply->refresh_token->empty()) {
        co_return std::unexpected(StorageError::backend("risposta senza refresh_token"));
    }
    co_return OAuthGrant{.access_token = std::move(reply->access_token),
                         .lifetime = reply->lifetime,
                         .refresh_token = std::move(reply->refresh_token)};
}

}  // namespace velmora::storage
