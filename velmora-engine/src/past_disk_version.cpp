/*
 * Opens a disk as it was at a given version of its stored state. The disk key is derived through
 * the store, the sealed state of that version is fetched and decoded, and the handle is built
 * around a read-only wrapper of the same store.
 */
#include <velmora/engine/past_disk_version.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/disk_state_sealing.hpp>

#include "read_only_store.hpp"

namespace velmora::engine {

Task<std::expected<state::OpenDisk, state::CoreError>> open_disk_version(
    crypto::LockedKey master_key, DiskId disk_id, std::shared_ptr<storage::BlobStore> store,
    state::BackendList backends, std::uint8_t data_count, std::uint8_t parity_count,
    std::uint64_t version) {
    auto root_key = co_await state::derive_disk_key(master_key, disk_id, *store);
    if (!root_key) co_return std::unexpected(root_key.error());
    const auto sealed = co_await store->get_at(state::state_object_key(disk_id), version);
    if (!sealed) co_return std::unexpected(state::CoreError::from_storage(sealed.error()));
    // The state key is derived from the root key here, before the root key is moved into the
    // handle.
    const auto opened =
        state::open_sealed_state(*sealed, state::derive_disk_state_key(*root_key, disk_id));
    if (!opened) co_return std::unexpected(opened.error());
    auto body = state::decode_full_state(opened->plaintext, opened->version);
    if (!body) co_return std::unexpected(body.error());

    // The store is handed over only now, since both reads above still needed it. With the wrapper
    // in its place, the past version is not opened on the writable store.
    state::OpenDisk disk = state::open_disk_handle(
        std::move(*root_key), disk_id, std::make_shared<ReadOnlyStore>(std::move(store)),
        std::move(backends), data_count, parity_count, std::move(body->state));
    disk.format_version = opened->version;
    disk.journal_generation = body->generation;
    co_return disk;
}

}  // namespace velmora::engine
