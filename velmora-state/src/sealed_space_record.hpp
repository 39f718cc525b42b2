#pragma once
// The sealed records a space keeps under its master key (the catalog, the sizes record): read
// and opened, or sealed and written, under the key keyed_hash(master key, label) with the
// label, magic and version as associated data. The derived key is wiped after each use.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>
#include <velmora/crypto/key_types.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/types/task.hpp>

namespace velmora::state {

struct OpenedRecord {
    std::uint16_t version = 0;  // of the container it was found in
    std::vector<std::uint8_t> plaintext;
};

// None when the store holds no record under key. Storage failures are Storage, a refused
// header Format, an undecodable blob Serialization, a wrong key or altered bytes Crypto.
[[nodiscard]] Task<std::expected<std::optional<OpenedRecord>, CoreError>> read_sealed_record(
    storage::BlobStore& store, std::string_view key, crypto::KeyView master_key,
    std::string_view label);

// Seals with the plaintext's content nonce, so equal plaintexts give equal records, and puts
// the container of `version` under key. A storage failure is Storage.
[[nodiscard]] Task<std::expected<void, CoreError>> write_sealed_record(
    storage::BlobStore& store, std::string_view key, crypto::KeyView master_key,
    std::string_view label, std::uint16_t version, std::span<const std::uint8_t> plaintext);

}  // namespace velmora::state
