/*
 * Keeps the sealed record of released placements in the record store and applies it to the
 * placements in memory. Adding to it is a read, a merge and a put of the whole record, so two
 * running at once could lose entries; the disk's lock prevents that. When applying it removes any
 * placement, the disk is marked as due a full state.
 */
#include "release_record_store.hpp"

#include <unordered_set>
#include <velmora/state/disk_object_keys.hpp>

#include "released_chunk_recovery.hpp"

namespace velmora::engine {

Task<std::expected<state::ReleaseRecord, state::CoreError>> read_release_record(
    const state::OpenDisk& disk) {
    const auto bytes = co_await disk.record_store->get(state::release_record_key(disk.disk_id));
    if (!bytes) {
        // A disk without a record yet is the ordinary first case, not a failure.
        if (bytes.error().kind == storage::StorageErrorKind::NotFound)
            co_return state::ReleaseRecord{};
        co_return std::unexpected(state::CoreError::from_storage(bytes.error()));
    }
    co_return state::open_release_record(*bytes, *disk.state_key);
}

Task<std::expected<void, state::CoreError>> note_releases(
    const state::OpenDisk& disk, std::span<const state::ReleasedPlacement> released,
    std::uint64_t now) {
    auto record = co_await read_release_record(disk);
    // After a failed read the stored record may still hold entries, and putting a fresh one would
    // erase them.
    if (!record && record.error().kind() == state::CoreError::Kind::Storage)
        co_return std::unexpected(std::move(record.error()));
    // A record that does not open names nothing any more: it is written anew.
    state::ReleaseRecord kept = record ? std::move(*record) : state::ReleaseRecord{};
    const std::vector<std::uint8_t> sealed = state::seal_release_record(
        state::record_with(std::move(kept), released, now), *disk.state_key);
    const auto put =
        co_await disk.record_store->put(state::release_record_key(disk.disk_id), sealed);
    if (!put) co_return std::unexpected(state::CoreError::from_storage(put.error()));
    co_return std::expected<void, state::CoreError>{};
}

Task<bool> take_back_recorded_releases(state::OpenDisk& disk, const state::ReleaseRecord& record) {
    const std::vector<Hash> dropped = state::drop_released_placements(disk.placement, record);
    if (dropped.empty()) co_return false;
    // Set before the recovery is awaited, so the mark stands even if the uploads fail.
    disk.full_state_due = true;
    const std::unordered_set<Hash> released(dropped.begin(), dropped.end());
    // The dropped ids have already left disk.placement, which is also the target, so recovered
    // chunks enter it with their new placements.
    co_await recover_released_chunks(disk, disk.fat, released, disk.placement);
    co_return true;
}

Task<void> drop_recorded_releases(state::OpenDisk& disk) {
    const auto record = co_await read_release_record(disk);
    if (!record) co_return;
    if (!state::drop_released_placements(disk.placement, *record).empty())
        disk.full_state_due = true;
}

}  // namespace velmora::engine
