/*
 * Loads, filters and updates the list of disks kept in one sealed record of a space. Loading opens
 * and decodes the record and notes its format in catalog_version; saving reads that value to write
 * the same format back, so a load must come before a save. update_disk_catalog runs load, change
 * and save under the space's lock, while the plain loads take no lock.
 */
#include <algorithm>
#include <atomic>
#include <utility>
#include <velmora/crypto/labels.hpp>
#include <velmora/state/catalog_entries.hpp>
#include <velmora/state/disk_catalog.hpp>

#include "sealed_space_record.hpp"

namespace velmora::state {

namespace {

// Formats 1 and 2 share one encoder, the version 2 one.
bool keeps_older_format(std::uint16_t version) {
    return version == 1 || version == 2;
}

bool has_pending_move(const std::vector<DiskEntry>& entries) {
    return std::ranges::any_of(
        entries, [](const DiskEntry& entry) { return entry.spostamento.has_value(); });
}

std::vector<std::uint8_t> catalog_plaintext(const std::vector<DiskEntry>& entries,
                                            std::uint16_t version) {
    if (keeps_older_format(version)) {
        return encode_catalog_entries_v2(disk_entries_to_v2(entries));
    }
    return encode_catalog_entries(entries);
}

// Writes the list in the format the space's catalog was found in; a new space writes format 3.
Task<std::expected<void, CoreError>> save_disk_catalog(const SpaceRecords& space,
                                                       const std::vector<DiskEntry>& entries) {
    const std::uint16_t found = space.catalog_version.load(std::memory_order_relaxed);
    // Zero means no format has been recorded, as when the space has no catalog yet.
    const std::uint16_t version = found == 0 ? kCurrentCatalogVersion : found;
    // A list with a pending move is refused in an older format before anything is written, so the
    // stored catalog stays as it was.
    if (version < kCurrentCatalogVersion && has_pending_move(entries)) {
        co_return std::unexpected(CoreError::serialization(
            "il catalogo di questo spazio è in un formato precedente: convertilo prima di "
            "spostare un disco"));
    }
    const std::vector<std::uint8_t> plaintext = catalog_plaintext(entries, version);
    co_return co_await write_sealed_record(*space.store, kCatalogObject, space.master_key->view(),
                                           crypto::labels::kDiskCatalog, version, plaintext);
}

// Takes space and keep by value because a coroutine can outlive the caller's arguments; the copies
// live in its frame.
template <class Keep>
Task<std::expected<std::vector<DiskEntry>, CoreError>> load_filtered(SpaceRecords space,
                                                                     Keep keep) {
    auto entries = co_await load_disk_catalog(std::move(space));
    if (!entries) {
        co_return std::unexpected(std::move(entries.error()));
    }
    std::erase_if(*entries, [&](const DiskEntry& entry) { return !keep(entry); });
    co_return std::move(*entries);
}

}  // namespace

Task<std::expected<std::vector<DiskEntry>, CoreError>> load_disk_catalog(SpaceRecords space) {
    auto opened = co_await read_sealed_record(
        *space.store, kCatalogObject, space.master_key->view(), crypto::labels::kDiskCatalog);
    if (!opened) {
        co_return std::unexpected(std::move(opened.error()));
    }
    // A missing record is an empty catalog, not an error, and leaves catalog_version alone.
    if (!opened->has_value()) {
        co_return std::vector<DiskEntry>{};
    }
    const OpenedRecord& record = **opened;
    // Recorded before the entries are decoded: the record did open in this version.
    space.catalog_version.store(record.version, std::memory_order_relaxed);
    auto read = read_catalog_plaintext(record.plaintext, record.version);
    if (!read) {
        co_return std::unexpected(std::move(read.error()));
    }
    // The decoder's own answer on the format replaces the record's version.
    space.catalog_version.store(read->format_version, std::memory_order_relaxed);
    co_return std::move(read->entries);
}

Task<std::expected<std::vector<DiskEntry>, CoreError>> load_active_disk_entries(
    SpaceRecords space) {
    // Disks in the trash appear neither here nor among the reclaiming ones.
    co_return co_await load_filtered(std::move(space), [](const DiskEntry& entry) {
        return !entry.deleted_at && !entry.reclaiming;
    });
}

Task<std::expected<std::vector<DiskEntry>, CoreError>> load_reclaiming_disk_entries(
    SpaceRecords space) {
    co_return co_await load_filtered(
        std::move(space), [](const DiskEntry& entry) { return entry.reclaiming.has_value(); });
}

Task<std::expected<std::vector<DiskEntry>, CoreError>> update_disk_catalog(SpaceRecords space,
                                                                           CatalogChange change) {
    // Held until the coroutine ends: otherwise two updates could start from the same list and the
    // later save would undo the earlier one.
    const CatalogLock::Guard guard = co_await space.lock.acquire();
    auto entries = co_await load_disk_catalog(space);
    if (!entries) {
        co_return std::unexpected(std::move(entries.error()));
    }
    // A failed change returns before the save, so its partial edits are lost with the local list.
    if (auto changed = change(*entries); !changed) {
        co_return std::unexpected(std::move(changed.error()));
    }
    auto saved = co_await save_disk_catalog(space, *entries);
    if (!saved) {
        co_return std::unexpected(std::move(saved.error()));
    }
    co_return std::move(*entries);
}

}  // namespace velmora::state
