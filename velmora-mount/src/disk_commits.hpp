#pragma once
// DiskCommits: the saves an fsync waits for. commit() answers once a save that began after it
// was called has stored the disk's state (a journal delta, or the state kept in the local state
// folder when the store could not take it), so that what the caller staged before is in it.
// Callers that arrive while a save runs wait for the next one, which one of them runs for them
// all: a burst of fsyncs costs a save or two, not one each.
//
// Threads: any, concurrently, with the fs lock not held (a save takes the save lock, then the fs
// lock). The object is shared by a drive's callbacks for the drive's life.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/shared_fs.hpp>

namespace velmora::mount {

class DiskCommits {
  public:
    using Save = std::function<SaveResult()>;

    // Each save is a journal save of the state under the save lock.
    DiskCommits(SharedFsHandle fs, std::shared_ptr<std::mutex> save_lock);
    // Each save is `save`'s.
    explicit DiskCommits(Save save) : save_(std::move(save)) {}

    // Empty once a save begun after the call stored the state; the text of that save's failure
    // otherwise.
    [[nodiscard]] SaveResult commit();

    // How many callers wait for a save that has not begun.
    [[nodiscard]] std::size_t callers_waiting();

  private:
    Save save_;
    std::mutex mutex_;
    std::condition_variable save_ended_;
    bool running_ = false;           // guarded by mutex_
    std::uint64_t started_ = 0;      // guarded by mutex_: saves begun, numbered from 1
    std::uint64_t ended_ = 0;        // guarded by mutex_: the number of the last save ended
    std::uint64_t last_stored_ = 0;  // guarded by mutex_: the number of the last save that stored
    std::string last_failure_;       // guarded by mutex_
    std::size_t waiting_ = 0;        // guarded by mutex_
};

}  // namespace velmora::mount
