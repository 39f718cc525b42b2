#include "disk_commits.hpp"

namespace velmora::mount {

DiskCommits::DiskCommits(SharedFsHandle fs, std::shared_ptr<std::mutex> save_lock)
    : save_([fs = std::move(fs), save_lock = std::move(save_lock)] {
          return save_state(*fs, *save_lock, SaveMode::Journal);
      }) {}

SaveResult DiskCommits::commit() {
    std::unique_lock lock(mutex_);
    // A save already running may have sealed the state before the caller's change.
    const std::uint64_t wanted = started_ + 1;
    while (ended_ < wanted) {
        if (running_) {
            ++waiting_;
            save_ended_.wait(lock);
            --waiting_;
            continue;
        }
        running_ = true;
        const std::uint64_t number = ++started_;
        lock.unlock();
        SaveResult saved = save_();
        lock.lock();
        running_ = false;
        ended_ = number;
        if (saved) {
            last_stored_ = number;
        } else {
            last_failure_ = std::move(saved.error());
        }
        save_ended_.notify_all();
    }
    // A later save that stored holds the caller's change as well.
    if (last_stored_ >= wanted) return {};
    return std::unexpected(last_failure_);
}

std::size_t DiskCommits::callers_waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace velmora::mount
