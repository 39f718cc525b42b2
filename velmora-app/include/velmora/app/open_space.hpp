#pragma once
// open_space: the storage space an account's master key opens over its record store and default
// back end, as local account creation, sign-in and the account link build it: 1 data and 0
// parity fragments on the default back end, the 5 GiB chunk-cache budget, no chunk cache or
// pending folder (a cloud space's caller sets them) but the data folder's "cache/local" as the
// staging root, where content the storages refused waits for them, and the BackendOpener as its
// factory, without S3 Object Lock or an account-service client, handing out `backend` for the
// local store. Never fails.

#include <memory>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::app {

[[nodiscard]] std::shared_ptr<engine::Space> open_space(
    std::shared_ptr<const crypto::LockedKey> master_key, std::shared_ptr<storage::BlobStore> store,
    std::shared_ptr<storage::StorageBackend> backend);

}  // namespace velmora::app
