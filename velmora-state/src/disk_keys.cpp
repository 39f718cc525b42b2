/*
 * Derives a disk's keys with two keyed hashes. The master key, with a label, the disk's key
 * material and its id, gives the root key; the root key, with another label and the same id, gives
 * the state key. A stored record supplies the material, and a disk without one takes a copy of the
 * master key as its root. attach_root_key puts both keys on an open disk, which must already carry
 * its id.
 */
#include <fmt/format.h>
#include <string.h>

#include <vector>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_object_keys.hpp>

namespace velmora::state {

namespace {

crypto::LockedKey keyed_derivation(const crypto::LockedKey& parent,
                                   std::span<const std::uint8_t> input) {
    // The digest is an unlocked copy of the key, so it is wiped once lock_secret_in_ram has taken
    // it.
    crypto::Digest derived = crypto::keyed_hash(parent.view(), input);
    crypto::LockedKey key = crypto::lock_secret_in_ram(derived);
    ::explicit_bzero(derived.data(), derived.size());
    return key;
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

crypto::LockedKey derive_disk_key_wrap_key(const crypto::LockedKey& master_key,
                                           DiskKeyMaterial material, const DiskId& disk_id) {
    std::vector<std::uint8_t> input;
    input.reserve(crypto::labels::kDiskKey.size() + material.size() + disk_id.bytes.size());
    append(input, crypto::labels::label_bytes(crypto::labels::kDiskKey));
    append(input, material);
    append(input, disk_id.bytes);
    // The input holds the key material, so it is wiped once the key is derived;
    // derive_disk_state_key hashes only a label and an id.
    crypto::LockedKey key = keyed_derivation(master_key, input);
    ::explicit_bzero(input.data(), input.size());
    return key;
}

void attach_root_key(OpenDisk& disk, std::shared_ptr<const crypto::LockedKey> root_key) {
    // Derived before root_key is moved away below.
    disk.state_key =
        std::make_shared<const crypto::LockedKey>(derive_disk_state_key(*root_key, disk.disk_id));
    disk.root_key = std::move(root_key);
}

void set_disk_root_key(OpenDisk& disk, const crypto::LockedKey& master_key,
                       DiskKeyMaterial material) {
    attach_root_key(disk, std::make_shared<const crypto::LockedKey>(
                              derive_disk_key_wrap_key(master_key, material, disk.disk_id)));
}

crypto::LockedKey derive_disk_state_key(const crypto::LockedKey& root_key, const DiskId& disk_id) {
    std::vector<std::uint8_t> input;
    input.reserve(crypto::labels::kDiskState.size() + disk_id.bytes.size());
    append(input, crypto::labels::label_bytes(crypto::labels::kDiskState));
    append(input, disk_id.bytes);
    return keyed_derivation(root_key, input);
}

std::expected<crypto::LockedKey, CoreError> disk_key_from_record(
    const crypto::LockedKey& master_key, const DiskId& disk_id,
    storage::Result<std::vector<std::uint8_t>> record) {
    if (!record) {
        // Only a missing record falls back to the master key. Another storage error is passed on,
        // since a failed read would otherwise yield a different root key.
        if (record.error().kind != storage::StorageErrorKind::NotFound) {
            return std::unexpected(CoreError::from_storage(std::move(record.error())));
        }
        return crypto::lock_key_copy(master_key.view());
    }
    const std::size_t length = record->size();
    // A record of 31 bytes, say, is wiped and refused before DiskKeyMaterial is built over 32
    // bytes of it.
    if (length != DiskKeyMaterial::extent) {
        ::explicit_bzero(record->data(), length);
        return std::unexpected(CoreError::other(
            fmt::format("chiave del disco danneggiata: {} byte invece di 32", length)));
    }
    crypto::LockedKey root =
        derive_disk_key_wrap_key(master_key, DiskKeyMaterial(record->data(), 32), disk_id);
    ::explicit_bzero(record->data(), length);
    return root;
}

Task<std::expected<crypto::LockedKey, CoreError>> derive_disk_key(
    const crypto::LockedKey& master_key, const DiskId& disk_id, storage::BlobStore& store) {
    // Both references are read again after this wait, so the key and the id must outlive the task.
    auto record = co_await store.get(disk_key_object_key(disk_id));
    co_return disk_key_from_record(master_key, disk_id, std::move(record));
}

}  // namespace velmora::state
