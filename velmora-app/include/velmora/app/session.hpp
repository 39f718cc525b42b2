#pragma once
// Session: the signed-in state inside AppState's session mutex. At start it holds the data-space
// folder with its local back end and record store, and nothing else; sign-in fills the space,
// the user key and the cloud session, sign-out and locks empty them again. The stored
// credentials of the three OAuth providers are secrets and sit in locked memory; beside each,
// the provider's own id of the linked user (empty when the link learnt none), which names the
// account's storage.
//
// CloudSession: the local account's link to the account service while the cloud space is loaded:
// the account's e-mail (which names its cache folder), a second text of the link (empty for a
// session opened from the local cache), the cloud space, the service's client (none when opened
// from the cache) and whether the service answered.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::app {

struct CloudSession {
    std::string email;
    std::string link_text;
    std::shared_ptr<const engine::Space> space;
    std::shared_ptr<const cp_client::CpClient> client;
    bool online = false;
};

// Why the last unlock of a linked install left it without its cloud part (offline aside): the
// account's e-mail and the failure text the page shows.
struct CloudFailure {
    std::string email;
    std::string text;
};

struct Session {
    std::filesystem::path space_dir;
    std::shared_ptr<storage::BlobStore> local_store;
    std::shared_ptr<storage::StorageBackend> local_backend;
    std::shared_ptr<const engine::Space> local_space;
    std::shared_ptr<const crypto::LockedKey> user_key;
    std::optional<CloudSession> cloud;
    std::optional<CloudFailure> cloud_failure;
    std::optional<crypto::LockedText> dropbox_credentials;
    std::optional<crypto::LockedText> gdrive_credentials;
    std::optional<crypto::LockedText> onedrive_credentials;
    std::string dropbox_account;
    std::string gdrive_account;
    std::string onedrive_account;
};

}  // namespace velmora::app
