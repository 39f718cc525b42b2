/*
 * Gives the move's copy, checks and completion their common lookups and tests. load_movable_entry
 * reads the catalog anew on each call, while the rest work on what they are passed. Back ends are
 * matched by their ids, not by object.
 */
#include "move_entry.hpp"

#include <algorithm>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>
#include <velmora/state/disk_id_text.hpp>

namespace velmora::transfer {

Task<std::expected<state::DiskEntry, state::CoreError>> load_movable_entry(
    const engine::Space& space, const std::string& name) {
    auto entries = co_await state::load_disk_catalog(space.records());
    if (!entries) co_return std::unexpected(std::move(entries.error()));
    const state::DiskEntry* entry = state::find_active_disk_entry(*entries, name);
    if (!entry) co_return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound));
    // Returned as a copy, since the pointer leads into the list loaded here.
    co_return *entry;
}

std::vector<std::string> backend_ids(const state::BackendList& backends) {
    std::vector<std::string> ids;
    ids.reserve(backends.size());
    for (const auto& backend : backends) ids.push_back(backend->id());
    return ids;
}

std::expected<state::BackendList, state::CoreError> own_backends(const engine::Space& space,
                                                                 state::DiskEntry entry) {
    // Clears the move only in this by-value copy, so the opening sees an entry without a
    // destination and the caller's entry is unchanged.
    entry.spostamento.reset();
    auto opened = engine::disk_backends_with_move_target(space, entry);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::move(opened->backends);
}

// The reference points into the disk, which must outlive it.
const state::BackendList& destination_of(const state::OpenDisk& disk) {
    return disk.backend_override ? disk.backend_override->backends : disk.backends;
}

bool lies_on(const storage::PlacementEntry& entry, const std::vector<std::string>& ids) {
    // all_of is true for an empty range, so without this test a placement with no fragments would
    // count as lying on the destination.
    return !entry.fragments.empty() &&
           std::ranges::all_of(entry.fragments, [&](const storage::FragmentLoc& fragment) {
               return std::ranges::find(ids, fragment.backend) != ids.end();
           });
}

std::string fragment_prefix(const DiskId& disk_id) {
    return "disks/" + state::disk_id_text(disk_id) + "/obj/";
}

Task<bool> stop_requested(state::OperationControl& control) {
    state::OperationState now = control.state();
    // The wait can itself end in a stop, so its answer replaces the state read before.
    if (now == state::OperationState::Pause) now = co_await control.wait_while_paused();
    co_return now == state::OperationState::Stop;
}

}  // namespace velmora::transfer
