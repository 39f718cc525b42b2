#pragma once
// A back end over another that holds every get and put for a moment and counts how many are
// running at once (now and at the most), so tests can tell how many chunk transfers a pass
// keeps in flight: with one fragment per chunk (1 data, 0 parity) a fragment transfer is a
// chunk transfer. Thread-safe counters; the wrapped back end must be safe on its own.

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::engine::testing {

class InFlightBackend final : public storage::StorageBackend {
  public:
    explicit InFlightBackend(std::shared_ptr<storage::StorageBackend> inner,
                             std::chrono::milliseconds hold = std::chrono::milliseconds(2))
        : inner_(std::move(inner)), hold_(hold) {}

    [[nodiscard]] std::uint64_t peak() const { return peak_.load(); }
    [[nodiscard]] std::uint64_t running() const { return running_.load(); }
    [[nodiscard]] std::uint64_t gets() const { return gets_.load(); }
    [[nodiscard]] std::uint64_t puts() const { return puts_.load(); }

    [[nodiscard]] std::string id() const override { return inner_->id(); }
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        ++puts_;
        const Counted counted(*this);
        co_await hold();
        co_return co_await inner_->put(key, bytes);
    }
    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        ++gets_;
        const Counted counted(*this);
        co_await hold();
        co_return co_await inner_->get(key);
    }
    Task<storage::Result<void>> remove(std::string_view key) override {
        co_return co_await inner_->remove(key);
    }
    Task<storage::Result<storage::QuotaInfo>> quota() override {
        co_return co_await inner_->quota();
    }
    Task<storage::Result<std::vector<std::string>>> list(std::string_view prefix) override {
        co_return co_await inner_->list(prefix);
    }

  private:
    // One transfer running while it lives.
    struct Counted {
        explicit Counted(InFlightBackend& backend) : backend_(backend) {
            const std::uint64_t now = ++backend_.running_;
            std::uint64_t seen = backend_.peak_.load();
            while (now > seen && !backend_.peak_.compare_exchange_weak(seen, now)) {
            }
        }
        ~Counted() { --backend_.running_; }
        InFlightBackend& backend_;
    };

    Task<void> hold() {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, hold_);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }

    std::shared_ptr<storage::StorageBackend> inner_;
    std::chrono::milliseconds hold_;
    std::atomic<std::uint64_t> running_{0};
    std::atomic<std::uint64_t> peak_{0};
    std::atomic<std::uint64_t> gets_{0};
    std::atomic<std::uint64_t> puts_{0};
};

}  // namespace velmora::engine::testing
