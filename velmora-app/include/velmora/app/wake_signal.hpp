#pragma once
// WakeSignal: wakes every task waiting on it at that moment, so that a pending browser link gives
// up ("dropbox_connect_cancel"). A notify with nobody waiting is not kept. Any thread may notify;
// any task may wait.

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <memory>
#include <mutex>
#include <vector>
#include <velmora/types/task.hpp>

namespace velmora::app {

class WakeSignal {
  public:
    [[nodiscard]] Task<void> wait();
    void notify();

  private:
    using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    std::mutex mutex_;
    std::vector<std::weak_ptr<Wake>> waiters_;  // guarded by mutex_
};

}  // namespace velmora::app
