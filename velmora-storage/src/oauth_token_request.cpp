#include "oauth_token_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <velmora/storage/body_excerpt.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/percent_encoding.hpp>
#include <velmora/storage/storage_error_from_http.hpp>

namespace velmora::storage {
namespace {

constexpr std::chrono::seconds kLifetimeMargin{60};
constexpr std::chrono::seconds kShortestLifetime{30};
constexpr std::chrono::seconds kUnknownLifetime{3540};
// Keeps now + lifetime far inside the clock's range, whatever a server claims.
constexpr std::chrono::seconds kLongestLifetime{366 * 24 * 3600};

void append_field(std::string& form, std::string_view name, std::string_view value) {
    if (!form.empty()) form += '&';
    form += name;
    form += '=';
    form += percent_encode_component(value);
}

bool is_revocation(std::uint16_t status, std::string_view text,
                   const OAuthTokenEndpoint& endpoint) {
    if (status == 401) return true;
    return status == 400 &&
           std::ranges::any_of(endpoint.revocation_signals, [text](const std::string& signal) {
               return text.find(signal) != text.npos;
           });
}

std::shared_ptr<const crypto::LockedText> string_member(const nlohmann::json& reply,
                                                        const char* name) {
    const auto member = reply.find(name);
    if (member == reply.end() || !member->is_string()) return nullptr;
    return std::make_shared<const crypto::LockedText>(member->get_ref<const std::string&>());
}

}  // namespace

std::string form_text(const std::vector<FormField>& fields) {
    std::string form;
    for (const FormField& field : fields) append_field(form, field.name, field.value);
    return form;
}

Task<HttpResult> post_form(const HttpClient& http, const std::string& url, std::string form) {
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = {reinterpret_cast<const std::uint8_t*>(form.data()), form.size()};
    HttpResult reply = co_await http.send(request);
    crypto::wipe_copy(form);
    co_return reply;
}

std::string token_form(const OAuthTokenEndpoint& endpoint,
                       const std::vector<FormField>& grant_fields) {
    std::string form = form_text(grant_fields);
    append_field(form, "client_id", endpoint.client_id);
    if (!endpoint.client_secret.empty()) {
        append_field(form, "client_secret", endpoint.client_secret);
    }
    if (!endpoint.scope.empty()) append_field(form, "scope", endpoint.scope);
    return form;
}

std::chrono::seconds token_lifetime(const nlohmann::json& reply) {
    const auto expires_in = reply.find("expires_in");
    if (expires_in == reply.end() || !expires_in->is_number_unsigned()) return kUnknownLifetime;
    const auto given =
        std::min<std::uint64_t>(expires_in->get<std::uint64_t>(), kLongestLifetime.count());
    const std::chrono::seconds left(
        given >= kLifetimeMargin.count() ? given - kLifetimeMargin.count() : 0);
    return std::max(left, kShortestLifetime);
}

Result<TokenReply> read_token_reply(const HttpResponse& reply, const OAuthTokenEndpoint& endpoint,
                                    const TokenRequestTexts& texts) {
    if (!is_success(reply.status)) {
        if (is_revocation(reply.status, reply.body_text(), endpoint)) {
            return std::unexpected(StorageError::auth_revoked());
        }
        return std::unexpected(StorageError::backend(
            fmt::format("{} {}: {} {}", texts.failure, endpoint.provider, status_text(reply.status),
                        body_excerpt(reply.body_text()))));
    }
    const nlohmann::json parsed = nlohmann::json::parse(reply.body_text(), nullptr, false);
    if (parsed.is_discarded()) {
        return std::unexpected(StorageError::backend(std::string(texts.not_json)));
    }
    TokenReply token{
        .access_token = parsed.is_object() ? string_member(parsed, "access_token") : nullptr,
        .lifetime = {},
        .refresh_token = nullptr};
    if (!token.access_token) {
        return std::unexpected(StorageError::backend(std::string(texts.no_access_token)));
    }
    token.lifetime = token_lifetime(parsed);
    token.refresh_token = string_member(parsed, "refresh_token");
    return token;
}

Task<Result<TokenReply>> request_token(const HttpClient& http, const OAuthTokenEndpoint& endpoint,
                                       std::vector<FormField> grant_fields,
                                       TokenRequestTexts texts) {
    const HttpResult reply =
        co_await post_form(http, endpoint.url, token_form(endpoint, grant_fields));
    if (!reply) co_return std::unexpected(storage_error_from_http(reply.error()));
    co_return read_token_reply(*reply, endpoint, texts);
}

}  // namespace velmora::storage
