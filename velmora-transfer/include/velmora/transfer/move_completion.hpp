#pragma once
// The checks around a disk move and its conclusion.
//
// list_move_objects names the object keys the disk's placement refers to that none of the
// given back ends lists under "disks/{id}/obj/": presence only, a key listed by any of them
// counts. check_move_source looks over everything the disk is opened with (its own storages
// and, during a move, the destination); check_move_destination over the move's destination
// alone, or the disk's own storages when no move is pending. The checks change no catalog;
// loading the disk may store a realigned state.
//
// finish_disk_move frees the old storages (those of the disk's own that are not part of the
// destination, by back-end id) while the move is still recorded: each is listed, emptied with
// one remove_prefix where it keeps the prefix as a folder, listed again and its objects
// deleted, 16 at a time; then remove_prefix. Only when every listing and deletion succeeded is
// the catalog entry switched to the destination, in one catalog update that refuses with
// "lo spostamento non è ancora concluso: la sorgente non si libera" when the recorded move
// changed meanwhile. A failure keeps the move recorded, so calling again finishes the freeing.
// It refuses with that same text, freeing nothing, while the destination still lacks objects
// the disk's placement names (as check_move_destination finds them), or while the disk's latest
// state is kept only in its local state folder, because the record store could not take it:
// the record store's state still places those chunks on the old storages, for every other
// reader of it. Publishing that state is not done here; once the record store holds it, the
// move ends. Past these checks, whatever an old storage lists under the prefix goes.
// Without a pending move nothing is freed and the answer is 0.
//
// Progress of the freeing: (0, total) after the first listing, (done, total) before the
// deletions, then every 8 deletions and at the last one.
//
// Failures: DiskNotFound; the catalog's, the factory's and the disk load's errors; Storage
// for a failed listing (in a check, at once; in the freeing, the last one after all other
// work is done) or deletion. Runs in the caller's task; arguments must outlive it.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/progress.hpp>
#include <velmora/types/task.hpp>

namespace velmora::transfer {

// Object keys, each once, in ascending byte order.
using MissingObjects = std::vector<std::string>;

[[nodiscard]] Task<std::expected<MissingObjects, state::CoreError>> list_move_objects(
    const state::OpenDisk& disk, const state::BackendList& backends);

[[nodiscard]] Task<std::expected<MissingObjects, state::CoreError>> check_move_source(
    const engine::Space& space, std::string name);

[[nodiscard]] Task<std::expected<MissingObjects, state::CoreError>> check_move_destination(
    const engine::Space& space, std::string name);

// The number of old storages freed.
[[nodiscard]] Task<std::expected<std::uint64_t, state::CoreError>> finish_disk_move(
    const engine::Space& space, std::string name, state::ProgressCallback progress);

}  // namespace velmora::transfer
