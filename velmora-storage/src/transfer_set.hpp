#pragma once
// The concurrent transfers of one chunk, started together and taken in order of completion.
//
// Each transfer is its own coroutine on its own strand of the caller's executor, with its own
// cancellation signal, so transfers run in parallel on a multi-thread runtime and each is
// cancelled on the strand it runs on. A transfer's task must own its arguments (keys, bytes,
// the back-end handle): transfers still pending when the set goes away are cancelled and left
// to end on their own, and they may outlive the call that started them. Their results reach
// the caller through a channel that holds one result per transfer, so no transfer waits on it.
//
// A transfer that ends by an exception counts as a Backend failure. Waiting for the next
// result follows Asio's cancellation of the awaiting task (the wait then throws
// operation_aborted, and the destructor cancels what is still pending).
//
// Not thread-safe itself: one task owns a set.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

StorageError interrupted_transfer(std::exception_ptr failure);

template <class V>
class TransferSet {
  public:
    struct Finished {
        std::size_t tag = 0;  // as given to start
        Result<V> result;
    };

    TransferSet(boost::asio::any_io_executor executor, std::size_t capacity)
        : executor_(std::move(executor)), shared_(std::make_shared<Shared>(executor_, capacity)) {}

    ~TransferSet() {
        if (pending_ > 0) cancel_pending();
    }

    TransferSet(const TransferSet&) = delete;
    TransferSet& operator=(const TransferSet&) = delete;

    // Starts the transfer; at most `capacity` transfers per set.
    void start(std::size_t tag, Task<Result<V>> transfer) {
        assert(shared_->transfers.size() < shared_->capacity);
        Transfer* slot =
            shared_->transfers
                .emplace_back(std::make_unique<Transfer>(boost::asio::make_strand(executor_)))
                .get();
        ++pending_;
        boost::asio::co_spawn(
            slot->strand, std::move(transfer),
            boost::asio::bind_cancellation_slot(
                slot->signal.slot(),
                [shared = shared_, slot, tag](std::exception_ptr failure, Result<V> result) {
                    slot->finished = true;
                    if (failure) result = std::unexpected(interrupted_transfer(failure));
                    shared->channel.try_send(boost::system::error_code{},
                                             Finished{tag, std::move(result)});
                }));
    }

    // Transfers started whose result has not been taken yet.
    [[nodiscard]] std::size_t pending() const { return pending_; }

    // The next result to arrive; only while pending() > 0.
    Task<Finished> next_finished() {
        assert(pending_ > 0);
        Finished finished = co_await shared_->channel.async_receive(boost::asio::use_awaitable);
        --pending_;
        co_return finished;
    }

  private:
    struct Transfer {
        explicit Transfer(boost::asio::strand<boost::asio::any_io_executor> on) : strand(on) {}

        boost::asio::strand<boost::asio::any_io_executor> strand;
        boost::asio::cancellation_signal signal;  // used on `strand` only
        bool finished = false;                    // used on `strand` only
    };

    // What the transfers' completions keep alive after the set is gone.
    struct Shared {
        Shared(const boost::asio::any_io_executor& executor, std::size_t capacity_)
            : capacity(capacity_), channel(executor, capacity_) {}

        const std::size_t capacity;
        std::vector<std::unique_ptr<Transfer>> transfers;  // appended by the owning task only
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Finished)>
            channel;
    };

    void cancel_pending() {
        for (const std::unique_ptr<Transfer>& transfer : shared_->transfers) {
            boost::asio::post(transfer->strand, [shared = shared_, slot = transfer.get()] {
                if (!slot->finished) slot->signal.emit(boost::asio::cancellation_type::terminal);
            });
        }
    }

    boost::asio::any_io_executor executor_;
    std::shared_ptr<Shared> shared_;
    std::size_t pending_ = 0;
};

}  // namespace velmora::storage
