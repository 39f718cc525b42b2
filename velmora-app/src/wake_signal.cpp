#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <velmora/app/wake_signal.hpp>

namespace velmora::app {

Task<void> WakeSignal::wait() {
    auto wake = std::make_shared<Wake>(co_await boost::asio::this_coro::executor, 1);
    {
        const std::lock_guard lock(mutex_);
        std::erase_if(waiters_, [](const auto& waiter) { return waiter.expired(); });
        waiters_.push_back(wake);
    }
    co_await wake->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

void WakeSignal::notify() {
    const std::lock_guard lock(mutex_);
    for (const auto& waiter : waiters_) {
        if (auto wake = waiter.lock()) (void)wake->try_send(boost::system::error_code{});
    }
    waiters_.clear();
}

}  // namespace velmora::app
