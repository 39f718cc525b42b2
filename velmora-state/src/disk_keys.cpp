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
    crypto::LockedKey key = keyed_derivation(master_key, input);
    ::explicit_bzero(input.data(), input.size());
    return key;
}

void set_disk_root_key(OpenDisk& disk, const crypto::LockedKey& master_key,
                       DiskKeyMaterial material) {
    disk.root_key = std::make_shared<const crypto::LockedKey>(
        derive_disk_key_wrap_key(master_key, material, disk.disk_id));
}

crypto::LockedKey derive_disk_state_key(const crypto::LockedKey& root_key, const DiskId& disk_id) {
    std::vector<std::uint8_t> input;
    input.reserve(crypto::labels::kDiskState.size() + disk_id.bytes.size());
    append(input, crypto::labels::label_bytes(crypto::labels::kDiskState));
    append(input, disk_id.bytes);
    return keyed_derivation(root_key, input);
}

Task<std::expected<crypto::LockedKey, CoreError>> derive_disk_key(
    const crypto::LockedKey& master_key, const DiskId& disk_id, storage::BlobStore& store) {
    const std::string key = disk_key_object_key(disk_id);
    auto material = co_await store.get(key);
    if (!material) {
        if (material.error().kind != storage::StorageErrorKind::NotFound) {
            co_return std::unexpected(CoreError::from_storage(std::move(material.error())));
        }
        co_return crypto::lock_key_copy(master_key.view());
    }
    const std::size_t length = material->size();
    if (length != DiskKeyMaterial::extent) {
        ::explicit_bzero(material->data(), length);
        co_return std::unexpected(CoreError::other(
            fmt::format("chiave del disco danneggiata: {} byte invece di 32", length)));
    }
    crypto::LockedKey root =
        derive_disk_key_wrap_key(master_key, DiskKeyMaterial(material->data(), 32), disk_id);
    ::explicit_bzero(material->data(), length);
    co_return root;
}

}  // namespace velmora::state
