#include <algorithm>
#include <velmora/storage/bearer_value.hpp>
#include <velmora/storage/oauth_session.hpp>
#include <velmora/storage/storage_error_from_http.hpp>
#include <velmora/storage/url_origin.hpp>

#include "oauth_token_request.hpp"

namespace velmora::storage {
namespace {

constexpr int kUnauthorized = 401;

std::vector<FormField> refresh_grant(const crypto::LockedText& refresh_token) {
    return {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token.view()}};
}

}  // namespace

OAuthSession::OAuthSession(HttpClient http, crypto::LockedText refresh_token,
                           OAuthSessionOptions options)
    : http_(std::move(http)),
      options_(std::move(options)),
      refresh_token_(std::make_shared<const crypto::LockedText>(std::move(refresh_token))) {
    for (std::string& origin : options_.bearer_origins) origin = url_origin(origin + "/");
}

Task<Result<AccessToken>> OAuthSession::access_token() {
    if (AccessToken cached = cache_.current(now())) co_return cached;
    const std::shared_ptr<const crypto::LockedText> refresh = refresh_token();
    // A local, not a braced argument: g++ 12 cannot copy that into the coroutine frame.
    std::vector<FormField> grant = refresh_grant(*refresh);
    Result<TokenReply> reply =
        co_await request_token(http_, options_.endpoint, std::move(grant), kRefreshTexts);
    if (!reply) co_return std::unexpected(reply.error());
    cache_.store(reply->access_token, now() + reply->lifetime);
    if (reply->refresh_token && !reply->refresh_token->empty() &&
        reply->refresh_token->view() != refresh->view()) {
        co_await replace_refresh_token(*refresh, reply->refresh_token);
    }
    co_return reply->access_token;
}

void OAuthSession::forget_token() {
    cache_.forget();
}

Task<Result<HttpResponse>> OAuthSession::send(HttpRequest request) {
    const std::string origin = url_origin(request.url);
    if (std::ranges::find(options_.bearer_origins, origin) == options_.bearer_origins.end()) {
        co_return std::unexpected(
            StorageError::backend("indirizzo fuori dai server del provider: " + origin));
    }
    Result<AccessToken> token = co_await access_token();
    if (!token) co_return std::unexpected(token.error());
    request.headers.push_back({"Authorization", bearer_value(**token)});
    HttpResult reply = co_await http_.send(request);
    crypto::wipe_copy(request.headers.back().value);
    if (!reply) co_return std::unexpected(storage_error_from_http(reply.error()));
    if (reply->status == kUnauthorized) forget_token();
    co_return std::move(*reply);
}

std::shared_ptr<const crypto::LockedText> OAuthSession::refresh_token() const {
    const std::lock_guard lock(refresh_token_mutex_);
    return refresh_token_;
}

TokenCache::Clock::time_point OAuthSession::now() const {
    return options_.clock ? options_.clock() : TokenCache::Clock::now();
}

Task<void> OAuthSession::replace_refresh_token(const crypto::LockedText& replaced,
                                               std::shared_ptr<const crypto::LockedText> rotated) {
    {
        const std::lock_guard lock(refresh_token_mutex_);
        refresh_token_ = rotated;
    }
    if (options_.on_refresh_token_rotated) {
        co_await options_.on_refresh_token_rotated(replaced, *rotated);
    }
}

}  // namespace velmora::storage
