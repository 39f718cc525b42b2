#pragma once
// A record store that waits a while before each get and put, so concurrent read-modify-writes
// really interleave: without a lock, every one of them would read the record before any wrote.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <velmora/storage/blob_store.hpp>

namespace velmora::state::testing {

class DelayingStore final : public storage::BlobStore {
  public:
    DelayingStore(std::shared_ptr<storage::BlobStore> inner, std::chrono::milliseconds delay)
        : inner_(std::move(inner)), delay_(delay) {}

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        co_await pause();
        co_return co_await inner_->get(key);
    }
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        co_await pause();
        co_return co_await inner_->put(key, bytes);
    }
    Task<storage::Result<void>> remove(std::string_view key) override {
        co_return co_await inner_->remove(key);
    }
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override {
        co_return co_await inner_->remove_prefix(prefix);
    }

  private:
    Task<void> pause() {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay_);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }

    std::shared_ptr<storage::BlobStore> inner_;
    std::chrono::milliseconds delay_;
};

}  // namespace velmora::state::testing
