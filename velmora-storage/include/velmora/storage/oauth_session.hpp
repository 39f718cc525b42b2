#pragma once
// OAuthSession: an OAuth back end's access to its account. It holds the refresh token, the
// token slot and the token endpoint, turns the refresh token into access tokens
// (access_token), and sends the back end's requests with the bearer token (send).
//
// access_token: the cached token while it is valid, else one refresh-token request (not
// retried here: it is part of the caller's attempt). Failures: Offline or Backend for a
// request that got no reply (storage_error_from_http); AuthRevoked for a 401, or a 400 whose
// text holds one of the provider's revocation signals; Backend "risposta refresh senza
// access_token" for a reply without one; Backend "refresh token <provider>: <status> <excerpt>"
// for any other status. A failed refresh leaves the slot as it was.
//
// A refresh reply that carries a new refresh token replaces the held one, and the refresh
// awaits on_refresh_token_rotated with the old and the new token before it hands out the
// access token, so that the owner has stored the new one in place of the old by the time any
// request relies on the rotation.
//
// send: refuses (Backend, nothing sent, no token obtained) a URL whose scheme and authority
// are not one of bearer_origins, so the token only ever goes to the provider's own hosts;
// otherwise obtains the token, adds "Authorization: Bearer <token>" after the request's own
// headers and sends. A 401 reply empties the slot before it is returned. Every status is a
// reply; a request without a reply is Offline or Backend (storage_error_from_http).
//
// Tokens are never logged or put into an error text. Threads: every member may be called
// concurrently; the owner keeps the session alive until its calls complete.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/http_request.hpp>
#include <velmora/storage/http_response.hpp>
#include <velmora/storage/oauth_token_endpoint.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/storage/token_cache.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

using AccessToken = std::shared_ptr<const crypto::LockedText>;

// Awaited by the refreshing task with the refresh token it sent and the provider's new one;
// two refreshes that overlap may call it from two threads at once. It must not wait for a
// request of the session's own back end.
using RefreshTokenRotated = std::function<Task<void>(const crypto::LockedText& replaced,
                                                     const crypto::LockedText& rotated)>;

struct OAuthSessionOptions {
    OAuthTokenEndpoint endpoint;
    // Scheme and authority, e.g. "https://api.dropboxapi.com": where the bearer token may go.
    std::vector<std::string> bearer_origins;
    RefreshTokenRotated on_refresh_token_rotated;  // may be empty
    // Tests only: the monotonic clock that expiries are judged against.
    std::function<TokenCache::Clock::time_point()> clock;
};

class OAuthSession {
  public:
    OAuthSession(HttpClient http, crypto::LockedText refresh_token, OAuthSessionOptions options);

    // get_access_token.
    [[nodiscard]] Task<Result<AccessToken>> access_token();

    // forget_token: empties the token slot.
    void forget_token();

    [[nodiscard]] Task<Result<HttpResponse>> send(HttpRequest request);

    // The refresh token in use: the one given, or the last one a refresh handed back.
    [[nodiscard]] std::shared_ptr<const crypto::LockedText> refresh_token() const;

    [[nodiscard]] const HttpClient& http() const { return http_; }

  private:
    [[nodiscard]] TokenCache::Clock::time_point now() const;
    Task<void> replace_refresh_token(const crypto::LockedText& replaced,
                                     std::shared_ptr<const crypto::LockedText> rotated);

    HttpClient http_;
    OAuthSessionOptions options_;
    TokenCache cache_;
    mutable std::mutex refresh_token_mutex_;
    std::shared_ptr<const crypto::LockedText> refresh_token_;  // guarded by refresh_token_mutex_
};

}  // namespace velmora::storage
