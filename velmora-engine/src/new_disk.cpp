#include "new_disk.hpp"

#include <velmora/crypto/random.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/unfinished_disks.hpp>

namespace velmora::engine {

namespace {

bool lost_to_another_creation(const state::CoreError& error) {
    return error.kind() == state::CoreError::Kind::DiskExists;
}

}  // namespace

DiskId new_disk_id() {
    DiskId id;
    id.bytes = crypto::random_salt();
    return id;
}

Task<std::expected<void, state::CoreError>> store_new_disk(const Space& space,
                                                           state::OpenDisk& disk,
                                                           state::DiskEntry entry) {
    disk.kept_figures = space.kept_figures();
    // Noted before the first write: a creation cut short leaves records that no entry names,
    // which the note lets the next start recognise and remove.
    // Named: g++ 12 mishandles an aggregate made inside an awaited expression.
    state::UnfinishedDisk unfinished{
        .id = disk.disk_id, .backends = entry.backends, .mode = entry.mode, .token = {}};
    const auto noted = co_await state::note_unfinished_disk(space.records(), std::move(unfinished));
    if (!noted) co_return std::unexpected(noted.error());
    const crypto::LockedKey material = crypto::random_locked_key();
    const auto written =
        co_await disk.record_store->put(state::disk_key_object_key(disk.disk_id), material.view());
    if (!written) co_return std::unexpected(state::CoreError::from_storage(written.error()));
    state::set_disk_root_key(disk, *space.master_key(), material.view());

    const auto saved = co_await save_disk_state(disk);
    if (!saved) co_return std::unexpected(saved.error());

    const auto listed = co_await state::update_disk_catalog(
        space.records(),
        [&entry](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            if (state::find_unpurged_disk_entry(entries, entry.name)) {
                return std::unexpected(state::CoreError(state::CoreError::Kind::DiskExists));
            }
            entries.push_back(std::move(entry));
            return {};
        });
    if (!listed) {
        // No entry names this id, so nothing else would ever remove its records.
        if (lost_to_another_creation(listed.error())) {
            const std::string records = state::disk_records_prefix(disk.disk_id);
            if (co_await disk.record_store->remove_prefix(records))
                (void)co_await state::forget_unfinished_disk(space.records(), disk.disk_id);
        }
        co_return std::unexpected(listed.error());
    }
    // A note left behind names a listed disk, which the next start keeps.
    (void)co_await state::forget_unfinished_disk(space.records(), disk.disk_id);
    co_return std::expected<void, state::CoreError>{};
}

}  // namespace velmora::engine
