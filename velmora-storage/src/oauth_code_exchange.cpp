#include <fmt/format.h>

#include <velmora/storage/body_excerpt.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/oauth_code_exchange.hpp>
#include <velmora/storage/storage_error_from_http.hpp>

#include "oauth_token_request.hpp"
#include "token_reply_json.hpp"

namespace velmora::storage {
namespace {

std::vector<FormField> code_grant(const OAuthTokenEndpoint& endpoint,
                                  const AuthorizationCodeExchange& exchange) {
    std::vector<FormField> fields{{"code", exchange.code.view()},
                                  {"grant_type", "authorization_code"},
                                  {"client_id", endpoint.client_id}};
    if (!endpoint.client_secret.empty())
        fields.push_back({"client_secret", endpoint.client_secret});
    fields.push_back({"code_verifier", exchange.code_verifier});
    fields.push_back({"redirect_uri", exchange.redirect_address});
    if (!endpoint.scope.empty()) fields.push_back({"scope", endpoint.scope});
    return fields;
}

Result<AuthorizationCodeGrant> read_code_reply(const HttpResponse& reply,
                                               const OAuthTokenEndpoint& endpoint,
                                               const AuthorizationCodeExchange& exchange) {
    if (!is_success(reply.status)) {
        return std::unexpected(StorageError::backend(
            fmt::format("scambio codice {}: {} {}", endpoint.provider, status_text(reply.status),
                        body_excerpt(reply.body_text()))));
    }
    std::expected<TokenReplyJson, std::string> parsed = read_token_reply_json(reply.body_text());
    if (!parsed) return std::unexpected(StorageError::backend(std::move(parsed.error())));
    if (!parsed->refresh_token) {
        return std::unexpected(StorageError::backend(std::string(exchange.missing_refresh_token)));
    }
    const std::string_view access = parsed->access_token ? parsed->access_token->view() : "";
    return AuthorizationCodeGrant{
        .refresh_token = crypto::LockedText(parsed->refresh_token->view()),
        .access_token = crypto::LockedText(access)};
}

}  // namespace

Task<Result<AuthorizationCodeGrant>> exchange_authorization_code(
    const HttpClient& http, const OAuthTokenEndpoint& endpoint,
    const AuthorizationCodeExchange& exchange) {
    std::string form = form_text(code_grant(endpoint, exchange));
    HttpResult reply = co_await post_form(http, endpoint.url, std::move(form));
    if (!reply) co_return std::unexpected(storage_error_from_http(reply.error()));
    Result<AuthorizationCodeGrant> grant = read_code_reply(*reply, endpoint, exchange);
    crypto::wipe_copy(reply->body);
    co_return grant;
}

}  // namespace velmora::storage
