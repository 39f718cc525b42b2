#include "new_disk.hpp"

#include <velmora/core/disk_catalog.hpp>
#include <velmora/core/disk_entry_lookup.hpp>
#include <velmora/core/disk_keys.hpp>
#include <velmora/core/disk_object_keys.hpp>
#include <velmora/core/sealed_record_store.hpp>
#include <velmora/crypto/random.hpp>

namespace velmora::core {

DiskId new_disk_id() {
    DiskId id;
    id.bytes = crypto::random_salt();
    return id;
}

Task<std::expected<void, CoreError>> store_new_disk(const Space& space, OpenDisk& disk,
                                                    DiskEntry entry) {
    const crypto::LockedKey material = crypto::random_locked_key();
    const auto written =
        co_await disk.record_store->put(disk_key_object_key(disk.disk_id), material.view());
    if (!written) co_return std::unexpected(CoreError::from_storage(written.error()));
    set_disk_root_key(disk, *space.master_key(), material.view());

    const auto saved = co_await save_disk_state(disk);
    if (!saved) co_return std::unexpected(saved.error());

    const auto listed = co_await update_disk_catalog(
        space.records(),
        [&entry](std::vector<DiskEntry>& entries) -> std::expected<void, CoreError> {
            if (find_unpurged_disk_entry(entries, entry.name)) {
                return std::unexpected(CoreError(CoreError::Kind::DiskExists));
            }
            entries.push_back(std::move(entry));
            return {};
        });
    if (!listed) co_return std::unexpected(listed.error());
    co_return std::expected<void, CoreError>{};
}

}  // namespace velmora::core
