#pragma once
// SharedFs: the file-system state of one mounted disk behind its one mutex, the "fs lock",
// shared by the drive's callbacks, the disk's worker and the command services. Every
// operation of the file-system layer runs with it held, except the running of a read plan and
// an upload pass of the drain. Lock order: a disk's save lock before its fs lock.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <velmora/fs/fs_state.hpp>

namespace velmora::mount {

struct SharedFs {
    explicit SharedFs(fs::FsState initial) : state(std::move(initial)) {}

    std::mutex mutex;
    fs::FsState state;  // guarded by mutex
    // Told when a batch of closed files was recorded (closed_file_batches.hpp).
    std::condition_variable closed_files_recorded;
};

using SharedFsHandle = std::shared_ptr<SharedFs>;

}  // namespace velmora::mount
