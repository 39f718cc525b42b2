#pragma once
// TaskSet<T>: tasks started together by one owning task and taken in order of completion.
//
// Each task is its own coroutine on its own strand of the owner's executor, with its own
// cancellation signal, so tasks run in parallel on a multi-thread runtime and each is cancelled
// on the strand it runs on. A task never starts inline on the thread that starts it, so one
// that computes before its first wait runs beside the owner rather than holding it up. A started
// task must own its arguments: tasks still pending when the set goes away are cancelled and left to
// end on their own, so they may outlive the call that started them. Their results reach the owner
// through a channel with room for `capacity` results not yet taken, so no task ever waits on it;
// the owner keeps at most that many started and not taken.
//
// A task that ends by an exception gives its tag with the exception and a default-made value.
// Waiting for the next result follows the cancellation of the awaiting task (the wait then
// throws operation_aborted, and the destructor cancels what is still pending).
//
// Not thread-safe itself: one task owns a set.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <cstddef>
#include <exception>
#include <memory>
#include <vector>
#include <velmora/types/task.hpp>

namespace velmora {

template <class T>
class TaskSet {
  public:
    struct Finished {
        std::size_t tag = 0;         // as given to start
        std::exception_ptr failure;  // set when the task ended by an exception
        T value{};
    };

    TaskSet(boost::asio::any_io_executor executor, std::size_t capacity)
        : executor_(std::move(executor)), shared_(std::make_shared<Shared>(executor_, capacity)) {}

    ~TaskSet() {
        if (pending_ > 0) cancel_pending();
    }

    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    // Starts the task; only while fewer than `capacity` results are pending.
    void start(std::size_t tag, Task<T> task) {
        assert(pending_ < shared_->capacity);
        // Never run inline on the starting thread: a task that computes before its first wait
        // would hold up the owner and every task it starts after it.
        Slot* slot =
            shared_->slots
                .emplace_back(std::make_unique<Slot>(boost::asio::make_strand(
                    boost::asio::require(executor_, boost::asio::execution::blocking.never))))
                .get();
        ++pending_;
        boost::asio::co_spawn(
            slot->strand, std::move(task),
            boost::asio::bind_cancellation_slot(
                slot->signal.slot(),
                [shared = shared_, slot, tag](std::exception_ptr failure, T value) {
                    slot->finished = true;
                    shared->channel.try_send(boost::system::error_code{},
                                             Finished{tag, failure, std::move(value)});
                }));
    }

    // Tasks started whose result has not been taken yet.
    [[nodiscard]] std::size_t pending() const { return pending_; }

    // The next result to arrive; only while pending() > 0.
    Task<Finished> next_finished() {
        assert(pending_ > 0);
        Finished finished = co_await shared_->channel.async_receive(boost::asio::use_awaitable);
        --pending_;
        co_return finished;
    }

  private:
    struct Slot {
        explicit Slot(boost::asio::strand<boost::asio::any_io_executor> on) : strand(on) {}

        boost::asio::strand<boost::asio::any_io_executor> strand;
        boost::asio::cancellation_signal signal;  // used on `strand` only
        bool finished = false;                    // used on `strand` only
    };

    // What the tasks' completions keep alive after the set is gone. Slots stay until then: a
    // signal must outlive the task bound to it.
    struct Shared {
        Shared(const boost::asio::any_io_executor& executor, std::size_t capacity_)
            : capacity(capacity_), channel(executor, capacity_) {}

        const std::size_t capacity;
        std::vector<std::unique_ptr<Slot>> slots;  // appended by the owning task only
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Finished)>
            channel;
    };

    void cancel_pending() {
        for (const std::unique_ptr<Slot>& slot : shared_->slots) {
            boost::asio::post(slot->strand, [shared = shared_, task = slot.get()] {
                if (task->finished) return;
                task->signal.emit(boost::asio::cancellation_type::terminal);
                // The emit may queue the task's own cancellation step on this strand, and that
                // step reads the slot: the slots stay until it has run.
                boost::asio::post(task->strand, [shared] {});
            });
        }
    }

    boost::asio::any_io_executor executor_;
    std::shared_ptr<Shared> shared_;
    std::size_t pending_ = 0;
};

}  // namespace velmora
