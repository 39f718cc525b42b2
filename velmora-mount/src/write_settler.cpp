/*
 * Hands contents from the writing threads to one settling thread through a queue of weak
 * references, which keep no content alive.
 */
#include "write_settler.hpp"

#include <velmora/fs/file_write.hpp>

namespace velmora::mount {

// thread_ is declared last, so the mutex, condition and queue that run() uses exist before it
// starts.
WriteSettler::WriteSettler(SharedFsHandle fs) : fs_(std::move(fs)), thread_([this] { run(); }) {}

WriteSettler::~WriteSettler() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    woken_.notify_one();
    thread_.join();
}

void WriteSettler::settle(std::weak_ptr<fs::FileContent> content) {
    {
        std::lock_guard lock(mutex_);
        due_.push_back(std::move(content));
    }
    woken_.notify_one();
}

void WriteSettler::run() {
    for (;;) {
        std::vector<std::weak_ptr<fs::FileContent>> due;
        {
            std::unique_lock lock(mutex_);
            woken_.wait(lock, [&] { return stopping_ || !due_.empty(); });
            // Stopping wins over a queue that still holds contents.
            if (stopping_) return;
            // Taking the whole batch frees mutex_ before the fs lock is awaited, so settle() never
            // waits for a cut.
            due.swap(due_);
        }
        std::lock_guard lock(fs_->mutex);
        for (const auto& weak : due) {
            // Let go under the lock: a content is only ever destroyed under it.
            if (const auto content = weak.lock()) fs::fs_settle_op(fs_->state, *content);
        }
    }
}

}  // namespace velmora::mount
