/*
 * Wakes every coroutine that registered before a notify, once each. The signal holds weak
 * references only, so a waiter that is dropped needs no sign-off.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <velmora/app/wake_signal.hpp>

namespace velmora::app {

WakeSignal::Waiter WakeSignal::register_waiter(boost::asio::any_io_executor executor) {
    // Room for one message lets a notify that falls between registration and wait() be kept, so
    // the wait then returns at once.
    auto wake = std::make_shared<Wake>(executor, 1);
    const std::lock_guard lock(mutex_);
    std::erase_if(waiters_, [](const auto& waiter) { return waiter.expired(); });
    waiters_.push_back(wake);
    return Waiter(std::move(wake));
}

Task<void> WakeSignal::Waiter::wait() {
    // as_tuple hands back a channel error as a value instead of throwing it.
    co_await wake_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

Task<void> WakeSignal::wait() {
    Waiter waiter = register_waiter(co_await boost::asio::this_coro::executor);
    co_await waiter.wait();
}

void WakeSignal::notify() {
    const std::lock_guard lock(mutex_);
    for (const auto& waiter : waiters_) {
        if (auto wake = waiter.lock()) (void)wake->try_send(boost::system::error_code{});
    }
    // Each registration is good for one notify; waiting again needs a new one.
    waiters_.clear();
}

}  // namespace velmora::app
