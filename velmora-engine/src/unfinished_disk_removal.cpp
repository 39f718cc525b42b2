/*
 * Clears away what an unfinished creation or import of a disk left behind and then forgets the
 * note about it. The stored catalog decides how much goes: a disk it lists loses just its import
 * markers, while one it lacks loses its records on the back ends, in the record store and in the
 * local folders. The note goes last, so a removal that fails part way is still noted for a later
 * pass. That pass claims each id before it works on it, through a process-wide set kept under one
 * mutex.
 */
#include <algorithm>
#include <mutex>
#include <set>
#include <velmora/engine/disk_local_dirs.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/engine/unfinished_disk_removal.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_object_keys.hpp>

namespace velmora::engine {

namespace {

std::mutex claims_lock;
// The reference outlives no lock by itself: callers hold claims_lock for as long as they use the
// set.
std::set<DiskId>& claimed_ids() {
    static std::set<DiskId> ids;
    return ids;
}

// Carries over what the back end lookup is given; any other field keeps its default, so the result
// is not meant as a catalog entry.
state::DiskEntry entry_of(const state::UnfinishedDisk& disk) {
    state::DiskEntry entry;
    entry.id = disk.id;
    entry.backends = disk.backends;
    entry.mode = disk.mode;
    return entry;
}

// Whether the id's prefix on the storage holds this disk's writes: always for a creation; for an
// import only where its marker holds its token (none: it never wrote there).
Task<std::expected<bool, state::CoreError>> written_here(storage::StorageBackend& backend,
                                                         const state::UnfinishedDisk& disk) {
    if (disk.token.empty()) co_return true;
    const auto marker = co_await backend.get(state::unfinished_marker_key(disk.id));
    // A marker with another token means that a different import wrote under this id, and the
    // callers then skip this back end.
    if (marker) co_return *marker == disk.token;
    // A missing marker is an answer, "not ours". Any other failure leaves the question open and
    // goes to the caller, which stops instead of guessing.
    if (marker.error().kind == storage::StorageErrorKind::NotFound) co_return false;
    co_return std::unexpected(state::CoreError::from_storage(marker.error()));
}

// Stops at the first error, so back ends already handled stay cleared while the later ones, the
// record store and the local folders are untouched.
Task<std::expected<void, state::CoreError>> remove_written(const Space& space,
                                                           const state::UnfinishedDisk& disk) {
    const auto backends = disk_backends(space, entry_of(disk));
    if (!backends) co_return std::unexpected(backends.error());
    const std::string prefix = state::disk_records_prefix(disk.id);
    for (const auto& backend : *backends) {
        const auto ours = co_await written_here(*backend, disk);
        if (!ours) co_return std::unexpected(ours.error());
        if (!*ours) continue;
        const auto removed = co_await backend->remove_prefix(prefix);
        if (!removed) co_return std::unexpected(state::CoreError::from_storage(removed.error()));
    }
    // Runs even when each back end was skipped as not ours: the token check covers the back ends
    // alone.
    const auto records = co_await space.disk_record_store(disk.mode)->remove_prefix(prefix);
    if (!records) co_return std::unexpected(state::CoreError::from_storage(records.error()));
    remove_disk_local_dirs(space, disk.id);
    co_return std::expected<void, state::CoreError>{};
}

// A listed disk keeps everything but the markers its import put.
Task<std::expected<void, state::CoreError>> remove_markers(const Space& space,
                                                           const state::UnfinishedDisk& disk) {
    // Without a token there is no marker to look for, and written_here would answer true for each
    // back end.
    if (disk.token.empty()) co_return std::expected<void, state::CoreError>{};
    const auto backends = disk_backends(space, entry_of(disk));
    if (!backends) co_return std::unexpected(backends.error());
    for (const auto& backend : *backends) {
        const auto ours = co_await written_here(*backend, disk);
        if (!ours) co_return std::unexpected(ours.error());
        if (!*ours) continue;
        const auto removed = co_await backend->remove(state::unfinished_marker_key(disk.id));
        if (!removed) co_return std::unexpected(state::CoreError::from_storage(removed.error()));
    }
    co_return std::expected<void, state::CoreError>{};
}

// The catalog as the space's own record store holds it. The mirror's copy (read in its place
// when the store cannot be reached) may lack an entry the store took just before a crash, and a
// listed disk must keep everything: without the store, nothing is removed.
Task<std::expected<std::vector<state::DiskEntry>, state::CoreError>> load_stored_catalog(
    const Space& space) {
    // Works on a copy of the space's records, so the swapped store affects this one load.
    state::SpaceRecords records = space.records();
    records.store = space.record_store();
    co_return co_await state::load_disk_catalog(records);
}

}  // namespace

// Frees the id for the next claim, so the claim has to live as long as the work on the disk.
DiskIdClaim::~DiskIdClaim() {
    const std::lock_guard guard(claims_lock);
    claimed_ids().erase(id_);
}

std::unique_ptr<DiskIdClaim> claim_disk_id(const DiskId& id) {
    const std::lock_guard guard(claims_lock);
    // Inserting an id that is already there changes nothing and reports false, so a second
    // claimant gets null and the first one's claim stays intact.
    if (!claimed_ids().insert(id).second) return nullptr;
    return std::make_unique<DiskIdClaim>(id);
}

Task<std::expected<void, state::CoreError>> remove_unfinished_disk(
    const Space& space, const state::UnfinishedDisk& disk) {
    const auto catalog = co_await load_stored_catalog(space);
    // An unreadable catalog ends the removal before anything is touched, since a listed disk could
    // not be told from an unlisted one.
    if (!catalog) co_return std::unexpected(catalog.error());
    const bool listed = std::ranges::any_of(
        *catalog, [&](const state::DiskEntry& entry) { return entry.id == disk.id; });
    std::expected<void, state::CoreError> removed;
    if (listed) {
        removed = co_await remove_markers(space, disk);
    } else {
        removed = co_await remove_written(space, disk);
    }
    if (!removed) co_return removed;
    co_return co_await state::forget_unfinished_disk(space.records(), disk.id);
}

Task<void> remove_unfinished_disks(const Space& space) {
    const auto noted = co_await state::load_unfinished_disks(space.records());
    if (!noted) co_return;
    // The result for one disk is dropped, so a failure does not keep the others from their turn.
    for (const state::UnfinishedDisk& disk : *noted) {
        // Held until the end of the loop body, and so across the whole awaited removal.
        const auto claim = claim_disk_id(disk.id);
        if (!claim) continue;
        (void)co_await remove_unfinished_disk(space, disk);
    }
}

}  // namespace velmora::engine
