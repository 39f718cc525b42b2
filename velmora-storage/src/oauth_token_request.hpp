#pragma once
// The token endpoint's side shared by the refresh and the code exchange: the form sent, the
// access token's lifetime and the judging of the reply.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/http_response.hpp>
#include <velmora/storage/oauth_token_endpoint.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

struct FormField {
    std::string_view name;
    std::string_view value;
};

// How failures of one kind of token request read.
struct TokenRequestTexts {
    std::string_view failure;          // before the provider: "refresh token"
    std::string_view no_access_token;  // a 2xx reply without a string access_token
    std::string_view not_json;         // a 2xx reply that is not JSON
};

inline constexpr TokenRequestTexts kRefreshTexts{
    "refresh token", "risposta refresh senza access_token", "risposta refresh non in formato JSON"};

struct TokenReply {
    std::shared_ptr<const crypto::LockedText> access_token;
    std::chrono::seconds lifetime{};
    std::shared_ptr<const crypto::LockedText> refresh_token;  // null when the reply has none
};

// name=value pairs joined by "&", each value percent-encoded; built in room reserved up front,
// so no partial copy of a secret value is freed on the way.
[[nodiscard]] std::string form_text(const std::vector<FormField>& fields);

// POSTs the form-encoded body to the address once; the form is wiped once sent. The reply's body
// is the caller's to wipe.
[[nodiscard]] Task<HttpResult> post_form(const HttpClient& http, const std::string& url,
                                         std::string form);

// The grant fields, then the endpoint's client fields, percent-encoded.
[[nodiscard]] std::string token_form(const OAuthTokenEndpoint& endpoint,
                                     const std::vector<FormField>& grant_fields);

// From expires_in: 60 s of margin, at least 30 s; 3540 s when the reply has no non-negative
// integer there.
[[nodiscard]] std::chrono::seconds token_lifetime(std::optional<std::uint64_t> expires_in);

[[nodiscard]] Result<TokenReply> read_token_reply(const HttpResponse& reply,
                                                  const OAuthTokenEndpoint& endpoint,
                                                  const TokenRequestTexts& texts);

// POSTs the form to the endpoint once, then read_token_reply; the reply's body is wiped once read.
[[nodiscard]] Task<Result<TokenReply>> request_token(const HttpClient& http,
                                                     const OAuthTokenEndpoint& endpoint,
                                                     std::vector<FormField> grant_fields,
                                                     TokenRequestTexts texts);

}  // namespace velmora::storage
