#pragma once
// What the move and its completion share: finding the disk's active entry, the ids of a list
// of back ends, an opened disk's destination, whether a placement entry lies wholly on a set of
// ids, the prefix of the disk's fragment objects, and the stop or pause check of a long job.

#include <expected>
#include <string>
#include <vector>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/storage/placement_entry.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::transfer {

// The active entry of that name in a fresh catalog load; DiskNotFound when there is none.
[[nodiscard]] Task<std::expected<state::DiskEntry, state::CoreError>> load_movable_entry(
    const engine::Space& space, const std::string& name);

[[nodiscard]] std::vector<std::string> backend_ids(const state::BackendList& backends);

// The disk's own back ends, opened as the joint opening with its move opens them first (so
// with the same account numbers), without the move's destination.
[[nodiscard]] std::expected<state::BackendList, state::CoreError> own_backends(
    const engine::Space& space, state::DiskEntry entry);

// The opened disk's destination: the move's target, or its own back ends without a move.
[[nodiscard]] const state::BackendList& destination_of(const state::OpenDisk& disk);

// Whether the entry has fragments and every one lies on a back end of `ids`.
[[nodiscard]] bool lies_on(const storage::PlacementEntry& entry,
                           const std::vector<std::string>& ids);

// "disks/{id}/obj/": every fragment object of the disk lies under it.
[[nodiscard]] std::string fragment_prefix(const DiskId& disk_id);

// Answers whether the job must stop; waits first while it is paused.
[[nodiscard]] Task<bool> stop_requested(state::OperationControl& control);

}  // namespace velmora::transfer
