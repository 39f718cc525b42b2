#pragma once
// A storage space for the tests of its sealed records: an in-memory store, a master key, the
// catalog format version and the lock, with the SpaceRecords view over them; and the sealing of
// a record the way an earlier release wrote it, built here from the crypto primitives so the
// tests check the stored format rather than restate the code.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/state/catalog_lock.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/state/space_records.hpp>
#include <velmora/storage/memory_store.hpp>

namespace velmora::state::testing {

struct TestSpace {
    std::shared_ptr<storage::MemoryStore> memory = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<storage::BlobStore> store = memory;
    std::shared_ptr<const crypto::LockedKey> master_key =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    std::atomic<std::uint16_t> catalog_version{0};
    CatalogLock lock;

    [[nodiscard]] SpaceRecords records() {
        return SpaceRecords{.master_key = master_key,
                            .store = store,
                            .catalog_version = catalog_version,
                            .lock = lock};
    }
    [[nodiscard]] std::uint16_t version() const { return catalog_version.load(); }
    // The latest bytes stored under key; empty when there are none.
    [[nodiscard]] std::vector<std::uint8_t> stored(std::string_view key) const {
        const auto versions = memory->versions(key);
        return versions.empty() ? std::vector<std::uint8_t>{} : versions.back().bytes;
    }
};

// The container of `plaintext` sealed under keyed_hash(master key, label) in `version`.
inline std::vector<std::uint8_t> sealed_fixture(crypto::KeyView master_key, std::string_view label,
                                                std::uint16_t version,
                                                std::span<const std::uint8_t> plaintext) {
    const crypto::Digest key = crypto::keyed_hash(master_key, label);
    const crypto::SealedBlob blob = crypto::aead_seal_committed(
        key, crypto::content_nonce(plaintext), crypto::build_sealed_aad(label, version), plaintext);
    return crypto::encode_sealed_blob(version, blob);
}

// The plaintext of a stored sealed record, opened as the fixture seals it.
inline std::vector<std::uint8_t> opened_fixture(crypto::KeyView master_key, std::string_view label,
                                                std::span<const std::uint8_t> stored) {
    const auto container = crypto::parse_sealed_header(stored);
    const auto blob = crypto::visit_sealed_blob(container.value().body);
    auto plaintext =
        crypto::aead_open_committed(crypto::keyed_hash(master_key, label), blob.value(),
                                    crypto::build_sealed_aad(label, container->version));
    return plaintext.value();
}

inline std::uint16_t container_version(std::span<const std::uint8_t> stored) {
    return crypto::parse_sealed_header(stored).value().version;
}

inline DiskEntry disk_entry(std::string name, std::uint8_t id_seed) {
    DiskEntry entry;
    entry.id.bytes.fill(id_seed);
    entry.name = std::move(name);
    entry.ec = {4, 2};
    return entry;
}

}  // namespace velmora::state::testing
