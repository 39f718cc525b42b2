/*
 * Destroys disks that have been in the trash longer than the retention time. A first pass over the
 * catalog collects the ids of expired disks, which are then purged one after another. Each purge
 * loads the catalog again, marks the entry, removes the disk's records, then its fragments, then
 * the entry, and last its local folders. The entry outlives the remote data because it tells which
 * back ends and record store the disk uses. A disk whose purge fails is left out of the count and
 * does not stop the ones after it.
 */
#include <algorithm>
#include <limits>
#include <string>
#include <velmora/engine/disk_local_dirs.hpp>
#include <velmora/engine/disk_purge.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_object_keys.hpp>

namespace velmora::engine {

namespace {

// Keeps the moment and the retention together, so the first pass, the second look and the catalog
// update all apply the same test with the same clock value. Both must be in the unit of
// deleted_at.
struct Expiry {
    std::uint64_t now = 0;
    std::uint64_t retention = 0;

    [[nodiscard]] bool passed(const state::DiskEntry& entry) const {
        // An entry already marked as reclaiming does not pass, so a purge that has begun is not
        // begun again from here.
        if (!entry.deleted_at || entry.reclaiming) return false;
        const std::uint64_t deleted_at = *entry.deleted_at;
        // The sum is checked before it is made, since unsigned addition would wrap. With a
        // retention of 100 and deleted_at 50 below the maximum, it would come out as 49 and the
        // disk would look long expired.
        const bool overflows = deleted_at > std::numeric_limits<std::uint64_t>::max() - retention;
        // The limit is inclusive: deleted at 1000 with a retention of 500, a disk passes at 1500
        // but not at 1499.
        return !overflows && deleted_at + retention <= now;
    }
};

// An entry with the right id that fails `qualifies` counts as not found. The pointer leads into
// the vector, so it holds only until the vector is changed or destroyed.
state::DiskEntry* find_by_id(std::vector<state::DiskEntry>& entries, const DiskId& id,
                             auto qualifies) {
    const auto found = std::ranges::find_if(
        entries, [&](const state::DiskEntry& entry) { return entry.id == id && qualifies(entry); });
    return found == entries.end() ? nullptr : &*found;
}

std::expected<void, state::CoreError> not_found() {
    return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound));
}

Task<std::expected<std::vector<state::DiskEntry>, state::CoreError>> mark_reclaiming(
    const Space& space, const DiskId& id, Expiry expiry) {
    co_return co_await state::update_disk_catalog(
        space.records(),
        [&id,
         expiry](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            // The test is repeated on the entries being updated, because the catalog may have
            // changed since purge_disk loaded it. A disk that no longer passes gets no mark.
            state::DiskEntry* entry =
                find_by_id(entries, id, [&](const auto& e) { return expiry.passed(e); });
            if (!entry) return not_found();
            entry->reclaiming = expiry.now;
            return {};
        });
}

Task<std::expected<std::vector<state::DiskEntry>, state::CoreError>> remove_reclaimed_entry(
    const Space& space, const DiskId& id) {
    co_return co_await state::update_disk_catalog(
        space.records(),
        [&id](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            // Only a marked entry may be erased, so a disk that did not go through mark_reclaiming
            // keeps its place in the catalog.
            state::DiskEntry* entry = find_by_id(
                entries, id, [](const state::DiskEntry& e) { return e.reclaiming.has_value(); });
            if (!entry) return not_found();
            entries.erase(entries.begin() + (entry - entries.data()));
            return {};
        });
}

// Every back end is asked, also after one failed; the last failure is the answer.
Task<storage::Result<void>> remove_fragments(const state::BackendList& backends,
                                             const std::string& prefix) {
    // Starts as success, so an empty list of back ends counts as done.
    storage::Result<void> outcome;
    for (const auto& backend : backends) {
        auto removed = co_await backend->remove_prefix(prefix);
        if (!removed) outcome = std::move(removed);
    }
    co_return outcome;
}

// Marks the disk as being purged, then makes it unreadable; answers the catalog as written. The
// mark goes first, so a disk cut between the two is never found in the trash half removed.
Task<std::expected<std::vector<state::DiskEntry>, state::CoreError>> start_purge(
    const Space& space, const state::DiskEntry& entry, const std::string& prefix, Expiry expiry) {
    auto marked = co_await mark_reclaiming(space, entry.id, expiry);
    if (!marked) co_return marked;
    const auto removed = co_await space.disk_record_store(entry.mode)->remove_prefix(prefix);
    if (!removed) co_return std::unexpected(state::CoreError::from_storage(removed.error()));
    co_return marked;
}

// Removes the fragments and then the entry; answers the catalog as written.
Task<std::expected<std::vector<state::DiskEntry>, state::CoreError>> finish_purge(
    const Space& space, const state::DiskEntry& entry, const std::string& prefix) {
    const auto backends = disk_backends_with_move_target(space, entry);
    if (!backends) co_return std::unexpected(backends.error());
    const auto removed = co_await remove_fragments(backends->backends, prefix);
    if (!removed) co_return std::unexpected(state::CoreError::from_storage(removed.error()));
    // Reached only when all back ends have removed their fragments. After a failure the entry
    // stays in the catalog with its mark.
    co_return co_await remove_reclaimed_entry(space, entry.id);
}

// Whether the disk was removed to the end.
Task<bool> purge_disk(const Space& space, DiskId id, Expiry expiry) {
    // The caller's list may be out of date by now, as the purges before this one took time, so the
    // decision is made again on a fresh catalog.
    auto entries = co_await state::load_disk_catalog(space.records());
    if (!entries) co_return false;
    const state::DiskEntry* fresh =
        find_by_id(*entries, id, [&](const auto& e) { return expiry.passed(e); });
    if (!fresh) co_return false;
    // A copy, taken before the mark is set. The later steps use its id, mode and back ends, not
    // its reclaiming field.
    const state::DiskEntry entry = *fresh;
    const std::string prefix = state::disk_records_prefix(id);

    const auto marked = co_await start_purge(space, entry, prefix, expiry);
    if (!marked) co_return false;
    // Works on the catalog as just written, with the mark in it, and not on the one loaded above.
    remove_orphan_disk_dirs(space, *marked);
    const auto removed = co_await finish_purge(space, entry, prefix);
    if (!removed) co_return false;
    // Destroyed for good: its folders go whatever they still hold.
    remove_disk_local_dirs(space, id);
    remove_orphan_disk_dirs(space, *removed);
    co_return true;
}

}  // namespace

// Answers how many disks were removed to the end. Only a failure to load the catalog for the first
// pass is returned as an error.
Task<std::expected<std::uint64_t, state::CoreError>> purge_expired_disks(const Space& space,
                                                                         std::uint64_t now,
                                                                         std::uint64_t retention) {
    const auto entries = co_await state::load_disk_catalog(space.records());
    if (!entries) co_return std::unexpected(entries.error());
    const Expiry expiry{.now = now, .retention = retention};
    std::vector<DiskId> expired;
    for (const state::DiskEntry& entry : *entries) {
        if (expiry.passed(entry)) expired.push_back(entry.id);
    }
    std::uint64_t purged = 0;
    for (const DiskId& id : expired) {
        if (co_await purge_disk(space, id, expiry)) ++purged;
    }
    co_return purged;
}

}  // namespace velmora::engine
