#pragma once
// graph_exchange: one Graph request with the bearer token under the retry policy. Every
// attempt obtains the token and sends the request anew through the OAuth session (a 401
// empties the token slot, so the next attempt refreshes it); judge turns the reply into the
// attempt's result. The request, its body included, is borrowed until the await completes.

#include <velmora/storage/http_request.hpp>
#include <velmora/storage/http_response.hpp>
#include <velmora/storage/oauth_session.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/storage/retry_policy.hpp>
#include <velmora/storage/with_retry.hpp>
#include <velmora/types/task.hpp>

namespace velmora::onedrive {

template <class T, class Judge>
Task<storage::Result<T>> graph_exchange(storage::OAuthSession& session, storage::RetryPolicy retry,
                                        const storage::HttpRequest& request, Judge judge) {
    co_return co_await storage::with_retry(retry, [&]() -> Task<storage::Result<T>> {
        storage::Result<storage::HttpResponse> reply = co_await session.send(request);
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        co_return judge(*reply);
    });
}

}  // namespace velmora::onedrive
