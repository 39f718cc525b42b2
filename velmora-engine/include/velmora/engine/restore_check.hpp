#pragma once
// Before a restore from the trash or from a restore point brings content back into the tree:
// every chunk that content names must still be stored, or held here, or the restore is refused
// with "contenuto di "{path}" non più disponibile: …" and nothing changes. Another device may
// have released those chunks and deleted their fragments after this one loaded its state; a
// restore that answered ok would then name content no storage holds.
//
// A chunk counts as stored when the newest state the record store holds (the disk's own when
// none is newer) places it and the disk's release record does not name that placement, or when
// this device placed it since its stored state; as held when the chunk cache has a copy that
// opens as the content names it. The trash entry is named by its original path; a restore
// point's file by its path there.
//
// Costs one read of the stored state (decoded only when another device stored a newer one) and
// one of the release record; when neither can be read, the disk's own placements count. Runs in
// the caller's task, with the disk's lock held. Fails with TrashEntryNotFound for an unknown
// trash id, else with the refusal above.

#include <expected>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/snapshot.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<std::expected<void, state::CoreError>> check_trash_entry_restorable(
    const state::OpenDisk& disk, u128 trash_id);

[[nodiscard]] Task<std::expected<void, state::CoreError>> check_snapshot_restorable(
    const state::OpenDisk& disk, const state::Snapshot& snapshot);

}  // namespace velmora::engine
