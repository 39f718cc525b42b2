/*
 * Holds an operation's run, pause or stop state and lets coroutines sleep while it is paused.
 * Changing the state wakes every registered waiter, which then reads the state again.
 */
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <velmora/state/operation_control.hpp>

namespace velmora::state {

OperationState OperationControl::state() const {
    return static_cast<OperationState>(state_.load(std::memory_order_acquire));
}

void OperationControl::resume() {
    set(OperationState::Run);
}
void OperationControl::pause() {
    set(OperationState::Pause);
}
void OperationControl::stop() {
    set(OperationState::Stop);
}

void OperationControl::set(OperationState next) {
    std::vector<std::shared_ptr<Waker>> woken;
    {
        const std::lock_guard guard(lock_);
        state_.store(static_cast<std::uint8_t>(next), std::memory_order_release);
        // The list is taken under the lock but woken after it is released, so waking never runs
        // while lock_ is held.
        woken.swap(waiters_);
    }
    for (const auto& waker : woken) waker->try_send(boost::system::error_code{});
}

Task<OperationState> OperationControl::wait_while_paused() {
    for (;;) {
        const OperationState now = state();
        if (now != OperationState::Pause) co_return now;
        // The capacity of 1 keeps a wake-up that arrives after the lock is released but before the
        // receive starts.
        auto waker = std::make_shared<Waker>(co_await boost::asio::this_coro::executor, 1);
        {
            const std::lock_guard guard(lock_);
            // Checked again under the lock that set() takes; otherwise a resume just before the
            // push would miss this waker and leave it asleep.
            if (state() != OperationState::Pause) continue;
            waiters_.push_back(waker);
        }
        co_await waker->async_receive(boost::asio::use_awaitable);
    }
}

}  // namespace velmora::state
