/*
 * Runs one background thread that sleeps until wake() or the destructor sets a flag under mutex_,
 * then takes, seals, uploads and records batches until the queue is empty or a stop is asked for.
 */
#include "closed_file_stager.hpp"

#include <fmt/format.h>

#include <velmora/fs/closed_file_batches.hpp>
#include <velmora/fs/fs_error.hpp>
#include <velmora/mount/mount_trace.hpp>
#include <velmora/types/run_on_this_thread.hpp>

namespace velmora::mount {

// thread_ is the last member, so the mutex, the condition variable and both flags exist before
// run() touches them.
ClosedFileStager::ClosedFileStager(SharedFsHandle fs, std::shared_ptr<std::atomic<bool>> dirty)
    : fs_(std::move(fs)), dirty_(std::move(dirty)), thread_([this] { run(); }) {}

ClosedFileStager::~ClosedFileStager() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    woken_.notify_one();
    thread_.join();
}

void ClosedFileStager::wake() {
    {
        std::lock_guard lock(mutex_);
        if (wake_due_) return;
        wake_due_ = true;
    }
    woken_.notify_one();
}

void ClosedFileStager::run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            woken_.wait(lock, [&] { return wake_due_ || stopping_; });
            if (stopping_) return;
            // Cleared before staging, not after: a close that queues a file during the last batch
            // sets it again and gets another round.
            wake_due_ = false;
        }
        while (stage_batch() && !stopping()) {
        }
    }
}

bool ClosedFileStager::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool ClosedFileStager::stage_batch() {
    std::unique_lock lock(fs_->mutex);
    std::optional<fs::ClosedFileBatch> batch = fs::take_closed_files(fs_->state);
    if (!batch) return false;
    lock.unlock();
    run_on_this_thread(batch->content.seal());
    lock.lock();
    batch->content.plan_uploads(fs_->state.disk);
    lock.unlock();
    run_on_this_thread(batch->content.upload());
    lock.lock();
    const auto recorded = fs::record_closed_files(fs_->state, *batch);
    // Marked before the lock goes, so that whoever waited for the batch sees the mark.
    dirty_->store(true);
    lock.unlock();
    fs_->closed_files_recorded.notify_all();
    // A failed record is only traced; the batch still counts as done, so run() goes on to the next
    // one.
    if (!recorded) {
        trace_line_always("closed_files.batch", fmt::format("file={} : {}", batch->files.size(),
                                                            fs::fs_error_text(recorded.error())));
    }
    return true;
}

}  // namespace velmora::mount
