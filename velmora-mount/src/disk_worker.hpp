#pragma once
// The worker thread of a writable mounted disk: every 200 ms it retries the network when the disk
// went offline (every 15 s), drains pending uploads and saves the state at most every 1.5 s after a
// change (1.5 s after one with nothing changed since, a journal of more than a quarter of its
// length is folded into a whole state, engine::journal_worth_folding), with automatic snapshots
// at the policy's interval (none at an interval of 0); those saves go on while a drain's uploads
// run. Once asked to finalise it only drains, then finalises and ends: when nothing is left to
// upload, when the storages cannot be reached or refuse the disk, when the session expired, or
// after 40 turns without progress. It leaves its loop when told to stop. The finalise step runs
// under the handle's finalise lock and only while finalisation is still asked for, so that a
// drive attached meanwhile either finds the worker finalised or keeps it running; it begins with
// the handle's before_finalise step, when there is one.

#include <functional>
#include <mutex>
#include <velmora/mount/mount_handle.hpp>

namespace velmora::mount {

struct WorkerShares {
    SnapshotPolicy policy;
    SharedFlag stop;
    SharedFsHandle fs;
    SharedCount upload_rate;
    SharedFlag dirty;
    SharedFlag finalize_requested;
    std::shared_ptr<std::mutex> save_lock;
    SharedFlag finalized;
    std::shared_ptr<std::mutex> finalise_lock;
    std::function<void()> before_finalise;
};

[[nodiscard]] WorkerShares worker_shares(const MountHandle& handle);

// A plain thread running the worker's loop; the process ends when it cannot be started.
[[nodiscard]] std::thread start_worker(WorkerShares shares);

}  // namespace velmora::mount
