#pragma once
// Removing every object under a disk's prefix ("disks/{id}/") from each of its back ends, in
// list order. Both answer the last failure that counts, or success; only one error is kept.
//
// remove_disk_objects lists every back end, reports (0, total), empties the folder-like back
// ends with one request each, lists again and deletes what remains one object at a time (at
// most 16 in flight), reporting every 8 deletions and at the last one. Listing and deletion
// failures count; remove_prefix failures do not (what they leave is found by the next listing
// or the next reclaim). With nothing listed it only calls remove_prefix everywhere.
//
// remove_disk_objects_securely calls remove_prefix_secure on each back end, without listing or
// progress; each failure counts. Both run in the caller's task; arguments must outlive it.

#include <string>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/progress.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

[[nodiscard]] Task<storage::Result<void>> remove_disk_objects(
    const state::BackendList& backends, const std::string& prefix,
    const state::ProgressCallback& progress);

[[nodiscard]] Task<storage::Result<void>> remove_disk_objects_securely(
    const state::BackendList& backends, const std::string& prefix);

}  // namespace velmora::app
