/*
 * Keeps a sealed list of unfinished disks as one object in the space's store. Noting and
 * forgetting a disk both load the whole list, change it and write it back, holding the catalog
 * lock throughout so that two such updates cannot overwrite each other's change. Loading takes no
 * lock itself, which lets the updates call it while they hold theirs.
 */
#include <algorithm>
#include <utility>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/unfinished_disks.hpp>
#include <velmora/types/codec.hpp>

#include "sealed_space_record.hpp"

namespace velmora::state {

namespace {

// Takes `disks` by reference across a suspension, so a caller must await it while the list is
// alive; the callers here keep it in their own frame.
Task<std::expected<void, CoreError>> write_unfinished_disks(
    SpaceRecords space, const std::vector<UnfinishedDisk>& disks) {
    const std::vector<std::uint8_t> plaintext = encode_record(disks);
    co_return co_await write_sealed_record(
        *space.store, kUnfinishedDisksObject, space.master_key->view(),
        crypto::labels::kUnfinishedDisks, crypto::kCurrentContainerVersion, plaintext);
}

}  // namespace

std::string unfinished_marker_key(const DiskId& id) {
    return disk_records_prefix(id) + "importazione";
}

Task<std::expected<std::vector<UnfinishedDisk>, CoreError>> load_unfinished_disks(
    SpaceRecords space) {
    auto opened =
        co_await read_sealed_record(*space.store, kUnfinishedDisksObject, space.master_key->view(),
                                    crypto::labels::kUnfinishedDisks);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    // No stored record means no unfinished disks, not an error.
    if (!opened->has_value()) co_return std::vector<UnfinishedDisk>{};
    auto disks = decode_record<std::vector<UnfinishedDisk>>((*opened)->plaintext);
    if (!disks) co_return std::unexpected(CoreError::from_encoding(disks.error()));
    co_return std::move(*disks);
}

Task<std::expected<void, CoreError>> note_unfinished_disk(SpaceRecords space, UnfinishedDisk disk) {
    // The guard lives in the coroutine's frame and so covers the awaits below, up to the write.
    const CatalogLock::Guard guard = co_await space.lock.acquire();
    auto disks = co_await load_unfinished_disks(space);
    if (!disks) co_return std::unexpected(std::move(disks.error()));
    // A disk has at most one note: noting it again replaces the old note and moves it to the end.
    std::erase_if(*disks, [&](const UnfinishedDisk& noted) { return noted.id == disk.id; });
    disks->push_back(std::move(disk));
    co_return co_await write_unfinished_disks(space, *disks);
}

Task<std::expected<void, CoreError>> forget_unfinished_disk(SpaceRecords space, DiskId id) {
    const CatalogLock::Guard guard = co_await space.lock.acquire();
    auto disks = co_await load_unfinished_disks(space);
    if (!disks) co_return std::unexpected(std::move(disks.error()));
    // Forgetting a disk that was not noted succeeds without touching the store.
    if (std::erase_if(*disks, [&](const UnfinishedDisk& noted) { return noted.id == id; }) == 0)
        co_return std::expected<void, CoreError>{};
    if (!disks->empty()) co_return co_await write_unfinished_disks(space, *disks);
    // The last note goes with its record, so a space is left as it was before the first note.
    const auto removed = co_await space.store->remove(kUnfinishedDisksObject);
    if (!removed) co_return std::unexpected(CoreError::from_storage(removed.error()));
    co_return std::expected<void, CoreError>{};
}

}  // namespace velmora::state
