#include <velmora/core/delta_replay.hpp>
#include <velmora/core/disk_keys.hpp>
#include <velmora/core/disk_loader.hpp>
#include <velmora/core/disk_object_keys.hpp>
#include <velmora/core/disk_state_sealing.hpp>
#include <velmora/core/placement_realignment.hpp>

namespace velmora::core {

namespace {

void apply_delta(OpenDisk& disk, StateDelta delta) {
    apply_fat_delta(disk.fat, delta.fat);
    for (auto& [id, entry] : delta.placement_added) {
        disk.placement.insert_or_assign(id, std::move(entry));
    }
    disk.trash = std::move(delta.trash);
}

// Applies the entries of the disk's generation from 0 on and leaves journal_counter at the
// first entry not applied.
Task<std::expected<void, CoreError>> replay_journal(OpenDisk& disk) {
    std::uint64_t seq = 0;
    for (;; ++seq) {
        const auto bytes = co_await disk.record_store->get(journal_object_key(disk.disk_id, seq));
        if (!bytes) {
            if (bytes.error().kind == storage::StorageErrorKind::NotFound) break;
            co_return std::unexpected(CoreError::from_storage(bytes.error()));
        }
        auto delta =
            open_journal_delta(*bytes, *disk.root_key, disk.disk_id, disk.journal_generation);
        if (!delta) {
            // Nothing may follow an entry that readers stop at: the next commit starts afresh.
            disk.full_state_due = true;
            break;
        }
        apply_delta(disk, std::move(*delta));
    }
    disk.journal_counter = seq;
    co_return std::expected<void, CoreError>{};
}

}  // namespace

Task<std::expected<OpenDisk, CoreError>> load_disk_from_store(
    crypto::LockedKey master_key, DiskId disk_id, std::shared_ptr<storage::BlobStore> store,
    BackendList backends, std::uint8_t data_count, std::uint8_t parity_count) {
    auto root_key = co_await derive_disk_key(master_key, disk_id, *store);
    if (!root_key) co_return std::unexpected(root_key.error());
    const auto sealed = co_await store->get(state_object_key(disk_id));
    if (!sealed) co_return std::unexpected(CoreError::from_storage(sealed.error()));
    const auto opened = open_sealed_state(*sealed, derive_disk_state_key(*root_key, disk_id));
    if (!opened) co_return std::unexpected(opened.error());
    auto body = decode_full_state(opened->plaintext, opened->version);
    if (!body) co_return std::unexpected(body.error());

    OpenDisk disk =
        open_disk_handle(std::move(*root_key), disk_id, std::move(store), std::move(backends),
                         data_count, parity_count, std::move(body->state));
    disk.format_version = opened->version;
    disk.journal_generation = body->generation;
    const auto replayed = co_await replay_journal(disk);
    if (!replayed) co_return std::unexpected(replayed.error());
    co_await realign_placement(disk);
    co_return disk;
}

}  // namespace velmora::core
