#pragma once
// BackendOpener: the back-end factory (backend_factory.hpp) that the application gives a storage
// space. It turns a stored BackendConfig into a live back end; every call builds a new object
// with its own HTTP client and empty caches (a Local description hands out the space's own
// local back end). Nothing is sent on the network. Safe to call from any thread, also from
// inside the task runtime.
//
// Ids: "s3:{endpoint}/{bucket}", "webdav:{base_url}" (credentials in the address are dropped
// by the back end), "velmora" for the account service's store, and "dropbox:byo",
// "gdrive:byo", "onedrive:byo" for the first linked account of a provider in a disk's list.
// Further accounts of the same provider in that list are "{kind}:byo-2", "-3"..., so stored
// placements tell the accounts apart; placements written before keep resolving to the first.
// A constructor's failure is its StorageError.

#include <cstdint>
#include <functional>
#include <memory>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::core {

// Receives a refresh token that a provider rotated, with the description it replaces, so the
// owner can store the new one in the sealed catalog.
using RefreshTokenRotation =
    std::function<void(const storage::BackendConfig& stored, const crypto::LockedText& token)>;

struct BackendOpener {
    bool object_lock = false;          // S3 back ends with Object Lock
    std::uint32_t retention_days = 0;  // read only with object_lock
    std::shared_ptr<storage::StorageBackend> local_backend;
    RefreshTokenRotation on_refresh_token_rotated;  // may be empty

    // open_backend with this context; makes the opener a BackendFactory.
    [[nodiscard]] storage::Result<std::shared_ptr<storage::StorageBackend>> operator()(
        const storage::BackendConfig& config, unsigned account) const;
};

// `account` counts the linked accounts of config's provider in a disk's list, from 1; it only
// shapes the id of the OAuth providers.
[[nodiscard]] storage::Result<std::shared_ptr<storage::StorageBackend>> open_backend(
    const BackendOpener& opener, const storage::BackendConfig& config, unsigned account = 1);

}  // namespace velmora::core
