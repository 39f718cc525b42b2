#pragma once
// A read-only view of a disk as it was at a past version of its full state, for a record store
// that keeps history (the account service's store). The state record "disks/{id}/state" is
// read as the store kept it at that version, opened under the disk's state key and turned into
// an OpenDisk over the given back ends and redundancy; journal entries are not read, so the
// view shows exactly what that version sealed. The root key comes from the disk's current key
// material (the master key when the disk has none), as when the disk is opened.
//
// Nothing is written: no local folder is attached, no local state laid over, no placement
// realigned, and the view's record store refuses every write and removal with Unsupported, so
// a commit of the view fails instead of storing over the live state.
//
// Runs in the caller's task. Failures: those of derive_disk_key; Storage for the read of the
// version (NotFound for a version at which the record did not exist, Unsupported from a store
// without history); the opening and decoding errors of the state (Format, Serialization,
// Crypto).

#include <cstdint>
#include <expected>
#include <memory>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

// `version` is one of the stamps the store's history lists for the state record.
[[nodiscard]] Task<std::expected<state::OpenDisk, state::CoreError>> open_disk_version(
    crypto::LockedKey master_key, DiskId disk_id, std::shared_ptr<storage::BlobStore> store,
    state::BackendList backends, std::uint8_t data_count, std::uint8_t parity_count,
    std::uint64_t version);

}  // namespace velmora::engine
