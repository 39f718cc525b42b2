#pragma once
// OperationControl: the shared run/pause/stop switch of a long operation (an export, a
// transfer). Its units read the state without the lock between files; a unit that finds the
// operation paused waits until a resume or a stop wakes it. Registering the waiter and
// rechecking the state happen under the same lock that every state change takes, so a resume
// or stop given in between is never missed.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <velmora/types/task.hpp>

namespace velmora::state {

enum class OperationState : std::uint8_t { Run = 0, Pause = 1, Stop = 2 };

class OperationControl {
  public:
    [[nodiscard]] OperationState state() const;

    void resume();
    void pause();
    void stop();

    // Waits while the operation is paused; the state that ended the wait (Run or Stop).
    Task<OperationState> wait_while_paused();

  private:
    using Waker = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    void set(OperationState next);

    std::atomic<std::uint8_t> state_{static_cast<std::uint8_t>(OperationState::Run)};
    std::mutex lock_;
    std::vector<std::shared_ptr<Waker>> waiters_;
};

}  // namespace velmora::state
