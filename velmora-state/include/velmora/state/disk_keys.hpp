#pragma once
// The key hierarchy of a disk. The root key is the keyed hash, under the space master key, of
// "velmora-disk-key-v1", the 32 bytes of disk key material stored under "disks/{id}/dk" and
// the disk id; a disk that has no key material uses the master key itself. The state key,
// which seals the full state and the journal, is the keyed hash under the root key of
// "velmora-disk-state-v1" and the disk id.
//
// Keys are returned as LockedKey values, so derived secrets are wiped when released. The
// derivations are pure; derive_disk_key reads the record store inside the calling task.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::state {

using DiskKeyMaterial = std::span<const std::uint8_t, 32>;

[[nodiscard]] crypto::LockedKey derive_disk_key_wrap_key(const crypto::LockedKey& master_key,
                                                         DiskKeyMaterial material,
                                                         const DiskId& disk_id);

// Gives the disk `root_key` and the state key derived from it.
void attach_root_key(OpenDisk& disk, std::shared_ptr<const crypto::LockedKey> root_key);

// Replaces the disk's root key with the one derived from the master key and the material.
void set_disk_root_key(OpenDisk& disk, const crypto::LockedKey& master_key,
                       DiskKeyMaterial material);

[[nodiscard]] crypto::LockedKey derive_disk_state_key(const crypto::LockedKey& root_key,
                                                      const DiskId& disk_id);

// The disk's root key from its key material in `store`. Only a store that answers NotFound
// (a disk made before key material existed) gives a copy of the master key; any other storage
// error is returned as Storage, and material of a length other than 32 bytes is refused with
// Other, since either would open the disk under the wrong key.
[[nodiscard]] Task<std::expected<crypto::LockedKey, CoreError>> derive_disk_key(
    const crypto::LockedKey& master_key, const DiskId& disk_id, storage::BlobStore& store);

// The same from what a get of the disk's key record ("disks/{id}/dk") answered, read by the
// caller; the material is wiped.
[[nodiscard]] std::expected<crypto::LockedKey, CoreError> disk_key_from_record(
    const crypto::LockedKey& master_key, const DiskId& disk_id,
    storage::Result<std::vector<std::uint8_t>> record);

}  // namespace velmora::state
