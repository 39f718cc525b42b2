#pragma once
// The concurrent transfers of one chunk, started together and taken in order of completion: a
// TaskSet (velmora/types/task_set.hpp) whose results are storage results. A transfer's task
// must own its arguments, since transfers still pending when the set goes away are cancelled
// and left to end on their own. A transfer that ends by an exception counts as a Backend
// failure.
//
// Not thread-safe itself: one task owns a set.

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <exception>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>
#include <velmora/types/task_set.hpp>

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
        : transfers_(std::move(executor), capacity) {}

    void start(std::size_t tag, Task<Result<V>> transfer) {
        transfers_.start(tag, std::move(transfer));
    }

    [[nodiscard]] std::size_t pending() const { return transfers_.pending(); }

    // The next result to arrive; only while pending() > 0.
    Task<Finished> next_finished() {
        auto finished = co_await transfers_.next_finished();
        if (finished.failure) {
            co_return Finished{finished.tag,
                               std::unexpected(interrupted_transfer(finished.failure))};
        }
        co_return Finished{finished.tag, std::move(finished.value)};
    }

  private:
    TaskSet<Result<V>> transfers_;
};

}  // namespace velmora::storage
