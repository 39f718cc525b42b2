#pragma once
// Giving back the storage of a disk deleted for good. The deletion command records whether it
// asked for secure removal (secure_reclaims.hpp), marks the catalog entry as being reclaimed
// and starts reclaim_task; the task removes everything under "disks/{id}/" on each of the
// disk's back ends and, when every removal succeeded, takes the entry out of the space's
// catalog (a secure one out of the secure purges' record too) and tidies the space's local
// folders. A reclaim that did not finish leaves the entry marked, and resume_reclaims starts
// it again after the next sign-in, as securely as its purge asked.
//
// While the normal removal runs, the disk list finds its (done, total) in reclaim_progress under
// (canonical space, id text); the entry goes before the catalog is touched, whatever the
// outcome. A secure removal reports no progress. reclaims_active counts the running tasks.
//
// Failures are logged with shell_log: "reclaim id={id} err={text}" for a failed listing,
// deletion or secure removal, "reclaim_finalize id={id} err={text}" for a failed catalog
// update or secure purges' record update. A space no longer signed in, or an entry another task
// already removed, ends the task silently. The session lock is held only to choose the space; the
// catalog is changed under the space's own catalog lock, so a change made meanwhile is kept.
//
// Both are tasks of the shared runtime; the caller spawns them detached. Several may run at
// once, also for one disk: only the first to reach the catalog finds the marked entry.

#include <memory>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/progress.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

using ReclaimProgress = Locked<std::map<DiskKey, std::pair<std::uint64_t, std::uint64_t>>>;

// Each call inserts or replaces (space, id text) with (done, total).
[[nodiscard]] state::ProgressCallback reclaim_progress_callback(
    std::string space, std::string id_text, std::shared_ptr<ReclaimProgress> progress);

// `backends`: everything that may hold the disk's fragments, a pending move's destination
// included (engine::disk_backends_with_move_target).
Task<void> reclaim_task(std::shared_ptr<AppState> app, std::string space, DiskId id,
                        state::BackendList backends, bool secure);

// Starts, detached on the caller's executor, a reclaim for every entry being reclaimed in the
// local and then the cloud catalog, secure when the disk is in the space's secure purges; the
// disk's records, which a purge cut after its mark may have left, are removed first, the same
// way. A space whose catalog or secure purges cannot be read, or a disk whose back ends cannot
// be opened, is skipped without a line; a disk whose records cannot be removed is skipped
// with the "reclaim id=" line. Before them, what creations and imports cut short left in each
// space goes (engine::remove_unfinished_disks).
Task<void> resume_reclaims(std::shared_ptr<AppState> app);

}  // namespace velmora::app
