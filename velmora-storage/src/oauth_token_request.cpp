#include "oauth_token_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <velmora/storage/body_excerpt.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/percent_encoding.hpp>
#include <velmora/storage/storage_error_from_http.hpp>

#include "token_reply_json.hpp"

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
    append_percent_encoded(form, value);
}

// Room for the whole form, each value encoded at its longest, so the text never moves while it
// is built and leaves no copy of a token behind.
std::size_t form_room(const std::vector<FormField>& fields) {
    std::size_t room = 0;
    for (const FormField& field : fields) room += field.name.size() + 3 * field.value.size() + 2;
    return room;
}

bool is_revocation(std::uint16_t status, std::string_view text,
                   const OAuthTokenEndpoint& endpoint) {
    if (status == 401) return true;
    return status == 400 &&
           std::ranges::any_of(endpoint.revocation_signals, [text](const std::string& signal) {
               return text.find(signal) != text.npos;
           });
}

}  // namespace

std::string form_text(const std::vector<FormField>& fields) {
    std::string form;
    form.reserve(form_room(fields));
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
    std::vector<FormField> fields = grant_fields;
    fields.push_back({"client_id", endpoint.client_id});
    if (!endpoint.client_secret.empty())
        fields.push_back({"client_secret", endpoint.client_secret});
    if (!endpoint.scope.empty()) fields.push_back({"scope", endpoint.scope});
    return form_text(fields);
}

std::chrono::seconds token_lifetime(std::optional<std::uint64_t> expires_in) {
    if (!expires_in) return kUnknownLifetime;
    const auto given = std::min<std::uint64_t>(*expires_in, kLongestLifetime.count());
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
    std::expected<TokenReplyJson, std::string> parsed = read_token_reply_json(reply.body_text());
    if (!parsed) return std::unexpected(StorageError::backend(std::string(texts.not_json)));
    if (!parsed->access_token) {
        return std::unexpected(StorageError::backend(std::string(texts.no_access_token)));
    }
    return TokenReply{.access_token = std::move(parsed->access_token),
                      .lifetime = token_lifetime(parsed->expires_in),
                      .refresh_token = std::move(parsed->refresh_token)};
}

Task<Result<TokenReply>> request_token(const HttpClient& http, const OAuthTokenEndpoint& endpoint,
                                       std::vector<FormField> grant_fields,
                                       TokenRequestTexts texts) {
    HttpResult reply = co_await post_form(http, endpoint.url, token_form(endpoint, grant_fields));
    if (!reply) co_return std::unexpected(storage_error_from_http(reply.error()));
    Result<TokenReply> token = read_token_reply(*reply, endpoint, texts);
    crypto::wipe_copy(reply->body);
    co_return token;
}

}  // namespace velmora::storage
