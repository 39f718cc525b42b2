#pragma once
// WriteWindow: the bytes of written content that the content streams of one mounted disk
// (content_stream.hpp) have handed to background staging and not kept yet, and the waits of
// writers for that staging to move on. Writers read held() against their bounds and, while it
// is too high, wait for the next background task to end and take in what it gave. The tasks
// start on the window's executor when it has one, else on the executor of the writer that
// pushes them; a writer that runs on a thread of its own thus leaves them to a runtime.
//
// Threads: any thread may call any of it; waking a waiter never blocks. A wait cannot fail.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <velmora/types/task.hpp>

namespace velmora::engine {

class WriteWindow {
  public:
    WriteWindow() = default;
    explicit WriteWindow(boost::asio::any_io_executor tasks) : tasks_(std::move(tasks)) {}

    [[nodiscard]] const std::optional<boost::asio::any_io_executor>& task_executor() const {
        return tasks_;
    }

    [[nodiscard]] std::uint64_t held() const { return held_; }
    void hold(std::uint64_t bytes) { held_ += bytes; }
    void release(std::uint64_t bytes) { held_ -= bytes; }

    // Tasks started and not ended yet.
    [[nodiscard]] std::uint64_t running() const { return running_; }
    void note_task_start() { ++running_; }
    // How many tasks have announced their end so far.
    [[nodiscard]] std::uint64_t ended() const;
    void announce_task_end();
    // Returns once more than `seen` tasks have announced their end: at once when they have.
    [[nodiscard]] Task<void> wait_past(std::uint64_t seen);

  private:
    using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    std::optional<boost::asio::any_io_executor> tasks_;
    std::atomic<std::uint64_t> held_ = 0;
    std::atomic<std::uint64_t> running_ = 0;
    mutable std::mutex mutex_;
    std::uint64_t ended_ = 0;                     // guarded by mutex_
    std::vector<std::shared_ptr<Wake>> waiters_;  // guarded by mutex_
};

}  // namespace velmora::engine
