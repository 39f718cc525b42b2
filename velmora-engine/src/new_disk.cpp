#include "new_disk.hpp"

#include <velmora/crypto/random.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_object_keys.hpp>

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
            (void)co_await disk.record_store->remove_prefix(records);
        }
        co_return std::unexpected(listed.error());
    }
    co_return std::expected<void, state::CoreError>{};
}

}  // namespace velmora::engine
