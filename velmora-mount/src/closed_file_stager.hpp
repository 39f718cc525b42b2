#pragma once
// ClosedFileStager: the thread of one drive that stages the small files its closes queued
// (closed_file_batches.hpp), a batch at a time, woken by each such close. The fs lock is held
// only to take a batch, to plan its uploads and to record it; the sealing and the uploads run
// without it, on this thread: a hop onto the mount runtime for each batch would cost more than
// a small file's staging. Each recorded batch marks the disk dirty, so that the worker
// saves it, and wakes a save waiting for it.
//
// Destruction stops the thread after the batch it is staging; contents still queued wait for
// the next save or the unmount, which stage them.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <velmora/mount/shared_fs.hpp>

namespace velmora::mount {

class ClosedFileStager {
  public:
    ClosedFileStager(SharedFsHandle fs, std::shared_ptr<std::atomic<bool>> dirty);
    ~ClosedFileStager();
    ClosedFileStager(const ClosedFileStager&) = delete;
    ClosedFileStager& operator=(const ClosedFileStager&) = delete;

    // A close queued a content.
    void wake();

  private:
    void run();
    // Stages the queued contents; false when none was queued.
    bool stage_batch();
    bool stopping();

    SharedFsHandle fs_;
    std::shared_ptr<std::atomic<bool>> dirty_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wake_due_ = false;  // guarded by mutex_
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace velmora::mount
