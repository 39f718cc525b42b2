#pragma once
// BackendOpener: the back-end factory of one storage space. It turns a stored BackendConfig
// into a live back end; every call builds a new object with its own HTTP client and empty
// caches (a Local description hands out the space's own local back end). Nothing is sent on
// the network. Safe to call from any thread, also from inside the task runtime.
//
// Ids: "s3:{endpoint}/{bucket}", "webdav:{base_url}" (credentials in the address are dropped
// by the back end), "velmora" for the account service's store, and "dropbox:byo",
// "gdrive:byo", "onedrive:byo" for the first linked account of a provider in a disk's list.
// Further accounts of the same provider in that list are "{kind}:byo-2", "-3"..., so stored
// placements tell the accounts apart; placements written before keep resolving to the first.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>
#include <velmora/core/core_error.hpp>
#include <velmora/core/disk_entry.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::core {

using BackendList = std::vector<std::shared_ptr<storage::StorageBackend>>;

// Receives a refresh token that a provider rotated, with the description it replaces, so the
// owner can store the new one in the sealed catalog.
using RefreshTokenRotation =
    std::function<void(const storage::BackendConfig& stored, const crypto::LockedText& token)>;

struct BackendOpener {
    bool object_lock = false;          // S3 back ends with Object Lock
    std::uint32_t retention_days = 0;  // read only with object_lock
    std::shared_ptr<storage::StorageBackend> local_backend;
    RefreshTokenRotation on_refresh_token_rotated;  // may be empty

    // open_backend with this context, for the first account of its provider.
    [[nodiscard]] std::expected<std::shared_ptr<storage::StorageBackend>, CoreError> operator()(
        const storage::BackendConfig& config) const;
};

// `account` counts the linked accounts of config's provider in a disk's list, from 1; it only
// shapes the id of the OAuth providers. A constructor's failure is the core error Storage.
[[nodiscard]] std::expected<std::shared_ptr<storage::StorageBackend>, CoreError> open_backend(
    const BackendOpener& opener, const storage::BackendConfig& config, unsigned account = 1);

// A disk's back ends: its own list, or the space's default back end when it lists none.
[[nodiscard]] std::expected<BackendList, CoreError> disk_backends(
    const BackendOpener& opener, const std::shared_ptr<storage::StorageBackend>& default_backend,
    const DiskEntry& entry);

// The same, then, while a move is pending, the destination's back ends; each id once.
[[nodiscard]] std::expected<BackendList, CoreError> disk_backends_with_move_target(
    const BackendOpener& opener, const std::shared_ptr<storage::StorageBackend>& default_backend,
    const DiskEntry& entry);

}  // namespace velmora::core
