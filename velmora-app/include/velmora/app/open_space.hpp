#pragma once
// open_space: the storage space an account's master key opens over its record store and default
// back end, as local account creation, sign-in and the account link build it: 1 data and 0
// parity fragments on the default back end, the 5 GiB chunk-cache budget, no chunk cache or
// pending folder (a cloud space's caller sets them) but a staging root, where content the
// storages refused waits for them, and the BackendOpener as its factory, without S3 Object Lock
// or an account-service client, handing out `backend` for the local store. Never fails.
//
// open_local_space opens the session's local data space so: its staging root is the data
// folder's "staged" (state::kStagedChunksFolder), inside what a backup archives and a move of
// the folder carries. Chunks an earlier version staged under the application folder's
// "cache/local" are moved there first (staged_chunks_move.hpp). A session that names no data
// folder stages under the application folder, as the three-argument open_space does.

#include <filesystem>
#include <memory>
#include <velmora/app/session.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::app {

[[nodiscard]] std::shared_ptr<engine::Space> open_space(
    std::shared_ptr<const crypto::LockedKey> master_key, std::shared_ptr<storage::BlobStore> store,
    std::shared_ptr<storage::StorageBackend> backend, std::filesystem::path staging_root);

// With the application folder's "cache/local" as the staging root.
[[nodiscard]] std::shared_ptr<engine::Space> open_space(
    std::shared_ptr<const crypto::LockedKey> master_key, std::shared_ptr<storage::BlobStore> store,
    std::shared_ptr<storage::StorageBackend> backend);

[[nodiscard]] std::shared_ptr<engine::Space> open_local_space(const Session& session);

// Where chunks were staged before they moved into the data folder.
[[nodiscard]] std::filesystem::path application_staging_root();

}  // namespace velmora::app
