/*
 * A mutex for coroutines: a waiter suspends instead of blocking its thread, and unlock hands the
 * lock to the longest-waiting one that can still take it. During that hand-over locked_ stays
 * true, so a newcomer cannot slip in between.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <velmora/app/async_mutex.hpp>

namespace velmora::app {

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    // Room for one message: a permit handed over before the wait begins is not lost.
    auto turn = std::make_shared<Turn>(co_await boost::asio::this_coro::executor, 1);
    {
        const std::lock_guard lock(mutex_);
        if (!locked_) {
            locked_ = true;
            co_return Guard(*this);
        }
        waiters_.push_back(turn);
    }
    co_await turn->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return Guard(*this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    const std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(*this);
}

void AsyncMutex::unlock() {
    const std::lock_guard lock(mutex_);
    while (!waiters_.empty()) {
        // Waiters are held weakly, so one whose coroutine is gone is dropped here and the next is
        // tried.
        auto next = waiters_.front().lock();
        waiters_.pop_front();
        if (next && next->try_send(boost::system::error_code{})) return;
    }
    locked_ = false;
}

}  // namespace velmora::app
