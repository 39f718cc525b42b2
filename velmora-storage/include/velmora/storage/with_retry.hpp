#pragma once
// with_retry: runs one request under a RetryPolicy (the rule is in retry_policy.hpp). The
// attempt is a callable returning a fresh Task<Result<T>> on every call, so each attempt builds
// and sends its request anew. Pauses are timers on the awaiting task's executor: no thread is
// held while waiting. When the awaiting operation is cancelled the last result is returned
// without a further attempt.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <velmora/storage/retry_policy.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

template <class Attempt>
std::invoke_result_t<Attempt&> with_retry(RetryPolicy policy, Attempt attempt) {
    std::chrono::nanoseconds backoff = policy.base_delay;
    for (std::uint32_t attempts = 1;; ++attempts) {
        auto result = co_await attempt();
        if (result) co_return result;
        const std::optional<std::chrono::nanoseconds> pause =
            retry_pause(policy, result.error(), attempts, backoff);
        if (!pause) co_return result;
        const boost::asio::cancellation_state state =
            co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none) co_return result;
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, *pause);
        const auto waited =
            co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (std::get<0>(waited)) co_return result;
        backoff = grow_backoff(backoff, policy.factor);
    }
}

}  // namespace velmora::storage
