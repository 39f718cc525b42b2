#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <velmora/storage/body_excerpt.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/oauth_code_exchange.hpp>
#include <velmora/storage/storage_error_from_http.hpp>

#include "oauth_token_request.hpp"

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
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(reply.body_text());
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(StorageError::backend(error.what()));
    }
    const auto string_member = [&](const char* name) -> const std::string* {
        if (!parsed.is_object()) return nullptr;
        const auto member = parsed.find(name);
        return member != parsed.end() && member->is_string()
                   ? &member->get_ref<const std::string&>()
                   : nullptr;
    };
    const std::string* refresh = string_member("refresh_token");
    if (!refresh) {
        return std::unexpected(StorageError::backend(std::string(exchange.missing_refresh_token)));
    }
    const std::string* access = string_member("access_token");
    return AuthorizationCodeGrant{.refresh_token = crypto::LockedText(*refresh),
                                  .access_token = crypto::LockedText(access ? *access : "")};
}

}  // namespace

Task<Result<AuthorizationCodeGrant>> exchange_authorization_code(
    const HttpClient& http, const OAuthTokenEndpoint& endpoint,
    const AuthorizationCodeExchange& exchange) {
    std::string form = form_text(code_grant(endpoint, exchange));
    const HttpResult reply = co_await post_form(http, endpoint.url, std::move(form));
    if (!reply) co_return std::unexpected(storage_error_from_http(reply.error()));
    co_return read_code_reply(*reply, endpoint, exchange);
}

}  // namespace velmora::storage
