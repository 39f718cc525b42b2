#pragma once
// WakeSignal: wakes every task waiting on it at that moment, so that a pending browser link gives
// up ("dropbox_connect_cancel"). A notify with nobody waiting is not kept. Any thread may notify;
// any task may wait.
//
// A task that must not miss a notify while it is still busy elsewhere (opening the browser)
// registers first: its Waiter keeps a notify that comes from then on, and its wait() ends at
// once when one came. Releasing the Waiter unregisters it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <memory>
#include <mutex>
#include <vector>
#include <velmora/types/task.hpp>

namespace velmora::app {

class WakeSignal {
    using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  public:
    class Waiter {
      public:
        [[nodiscard]] Task<void> wait();

      private:
        friend class WakeSignal;
        explicit Waiter(std::shared_ptr<Wake> wake) : wake_(std::move(wake)) {}

        std::shared_ptr<Wake> wake_;
    };

    [[nodiscard]] Waiter register_waiter(boost::asio::any_io_executor executor);
    [[nodiscard]] Task<void> wait();
    void notify();

  private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Wake>> waiters_;  // guarded by mutex_
};

}  // namespace velmora::app
