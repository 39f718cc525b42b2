#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <utility>
#include <velmora/state/catalog_lock.hpp>

namespace velmora::state {

// A channel with room for one message: the holder's message fills it, so the next sender waits
// until the holder takes its message back out. Completions run on each waiter's own executor;
// the channel's executor is never used for them.
struct CatalogLock::Slot {
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel{
        boost::asio::system_executor(), 1};
};

CatalogLock::CatalogLock() : slot_(std::make_unique<Slot>()) {}

CatalogLock::~CatalogLock() = default;

Task<CatalogLock::Guard> CatalogLock::acquire() {
    [[maybe_unused]] const auto [error] = co_await slot_->channel.async_send(
        boost::system::error_code{},
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                            boost::asio::as_tuple(boost::asio::use_awaitable)));
    // The channel is never closed or cancelled, so a send only ends by entering it.
    assert(!error);
    co_return Guard(this);
}

CatalogLock::Guard::Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}

CatalogLock::Guard& CatalogLock::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

CatalogLock::Guard::~Guard() {
    release();
}

void CatalogLock::Guard::release() noexcept {
    if (lock_ == nullptr) return;
    [[maybe_unused]] const bool taken =
        lock_->slot_->channel.try_receive([](boost::system::error_code) {});
    assert(taken);
    lock_ = nullptr;
}

}  // namespace velmora::state
