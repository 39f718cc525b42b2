#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <velmora/engine/write_window.hpp>

namespace velmora::engine {

std::uint64_t WriteWindow::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

// The waiters are woken under the lock, which each takes once more before it goes on: once it
// has, no thread is inside its wake any more. A waiter may run on an executor of its own that
// is gone as soon as the wait's caller returns.
void WriteWindow::announce_task_end() {
    std::lock_guard lock(mutex_);
    --running_;
    ++ended_;
    for (const auto& wake : waiters_) wake->try_send(boost::system::error_code{});
    waiters_.clear();
}

Task<void> WriteWindow::wait_past(std::uint64_t seen) {
    // Room for the one wake, so the announcing thread never waits on the waiter.
    auto wake = std::make_shared<Wake>(co_await boost::asio::this_coro::executor, 1);
    {
        std::lock_guard lock(mutex_);
        if (ended_ > seen) co_return;
        waiters_.push_back(wake);
    }
    co_await wake->async_receive(boost::asio::use_awaitable);
    const std::lock_guard waker_gone(mutex_);
}

}  // namespace velmora::engine
