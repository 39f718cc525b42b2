#pragma once
// Finding the fragments a disk's storages hold that no placement of the disk names (left by
// failed deletions, a release whose deletions did not run, or an upload that failed halfway):
// every back end of the disk is listed under "disks/{id}/", one after another in the disk's
// order, and the keys under "disks/{id}/obj/" that no fragment of the placement map names are
// the orphans. The disk's other objects (state, key material, journal) are never reported,
// nor is a key there not of a fragment's form (storage::is_fragment_object_key), which a
// diagnostic line names instead, so the orphan removal never deletes it.
// Nothing is deleted here; the orphan removal deletes only what a fresh scan still reports.
//
// An upload that is still running has stored fragments the placement map does not name yet,
// so a scan refuses to run while the disk has uploads in flight (an upload pass working
// outside the disk's lock, or a file being written whose streamed chunks no node names yet:
// content_writes_open), rather than take them for orphans. Uploads made under the disk's
// lock (publication) cannot run meanwhile, since the scan's caller holds it.
//
// The scan is a listing of the disk's objects followed by a look at it; a caller that needs the
// listing for more than the orphans (the disk check, which also looks for placed fragments the
// storages no longer hold) lists once and looks at the same listing.
//
// Runs in the caller's task, which holds the disk's lock throughout. Failures: CopyInProgress
// while uploads are in flight; Storage with the first failing listing's error, the keys of
// the back ends listed before it dropped.

#include <expected>
#include <string>
#include <unordered_set>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

// What each back end of the disk holds under "disks/{id}/": one entry per back end, in the
// disk's order, with the keys its listing gave.
struct DiskObjects {
    std::vector<std::unordered_set<std::string>> by_backend;
};

[[nodiscard]] Task<std::expected<DiskObjects, state::CoreError>> list_disk_objects(
    const state::OpenDisk& disk);

// The orphan keys of a listing of the disk's objects, each once, in ascending byte order.
[[nodiscard]] std::vector<std::string> orphans_among(const state::OpenDisk& disk,
                                                     const DiskObjects& objects);

// The orphan keys, each once, in ascending byte order.
[[nodiscard]] Task<std::expected<std::vector<std::string>, state::CoreError>> scan_orphans(
    const state::OpenDisk& disk);

}  // namespace velmora::engine
