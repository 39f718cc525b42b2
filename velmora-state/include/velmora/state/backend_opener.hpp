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
// A constructor's failure is its StorageError. The account service's store is a ServerStore
// of the signed-in account's client, or, without one (the offline cloud space), an
// OfflineBackend with the same id.
//
// When a provider rotates the refresh token of an opened back end, the refresh awaits
// on_refresh_token_rotated with the description holding the token it sent and the same
// description with the new one (rotated_token_store.hpp writes that into the catalog).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/storage/provider_settings.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/storage/storage_backend.hpp>
#include <velmora/types/task.hpp>

namespace velmora::state {

// May be called from two threads at once; must not wait for a request of the back end.
using RefreshTokenRotation = std::function<Task<void>(const storage::BackendConfig& replaced,
                                                      const storage::BackendConfig& replacement)>;

// The application identifiers the OAuth back ends present, and where they reach their
// provider: the build's identifiers and the providers' own hosts, unless a test points a
// provider at a fake server, which then answers for all of that provider's hosts.
struct OAuthProviders {
    std::string dropbox_app_key{storage::kDropboxAppKey};
    std::string gdrive_client_id{storage::kGdriveClientId};
    std::string gdrive_client_secret{storage::kGdriveClientSecret};
    std::string onedrive_client_id{storage::kOneDriveClientId};
    // Scheme and authority of a fake server; empty for the provider's own hosts.
    std::string dropbox_origin;
    std::string gdrive_origin;
    std::string onedrive_origin;
};

struct BackendOpener {
    bool object_lock = false;          // S3 back ends with Object Lock
    std::uint32_t retention_days = 0;  // read only with object_lock
    std::shared_ptr<storage::StorageBackend> local_backend;
    RefreshTokenRotation on_refresh_token_rotated;  // may be empty
    OAuthProviders providers;
    std::shared_ptr<const cp_client::CpClient> account_client;  // the signed-in account's, or none

    // open_backend with this context; makes the opener a BackendFactory.
    [[nodiscard]] storage::Result<std::shared_ptr<storage::StorageBackend>> operator()(
        const storage::BackendConfig& config, unsigned account) const;
};

// An OAuth account's id is its kind, a colon and its linked-account text; without such a text
// `account`, which counts those accounts of config's provider in a disk's list from 1, shapes
// it ("gdrive:byo", "gdrive:byo-2"). Other storages ignore `account`.
[[nodiscard]] storage::Result<std::shared_ptr<storage::StorageBackend>> open_backend(
    const BackendOpener& opener, const storage::BackendConfig& config, unsigned account = 1);

}  // namespace velmora::state
