#pragma once
// AsyncMutex: a lock with one permit that tasks await instead of blocking their thread, for the
// session and the per-disk locks. lock() gives a Guard that releases the permit when it goes,
// try_lock one only while the permit is free; waiters get the permit in the order they asked. Any
// task on any executor may wait; the mutex must outlive its guards. A waiting task that is
// destroyed before its turn leaves no trace but a permit handed to nobody, which the next release
// passes on.

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <velmora/types/task.hpp>

namespace velmora::app {

class AsyncMutex {
  public:
    class Guard {
      public:
        explicit Guard(AsyncMutex& mutex) : mutex_(&mutex) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (mutex_ != nullptr) mutex_->unlock();
        }

      private:
        AsyncMutex* mutex_;
    };

    [[nodiscard]] Task<Guard> lock();
    // The permit when it is free now; never waits.
    [[nodiscard]] std::optional<Guard> try_lock();

  private:
    using Turn = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    void unlock();

    std::mutex mutex_;
    bool locked_ = false;                      // guarded by mutex_
    std::deque<std::weak_ptr<Turn>> waiters_;  // guarded by mutex_
};

}  // namespace velmora::app
