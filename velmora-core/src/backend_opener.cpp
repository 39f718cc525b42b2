#include <algorithm>
#include <chrono>
#include <string>
#include <velmora/core/backend_opener.hpp>
#include <velmora/dropbox/dropbox_backend.hpp>
#include <velmora/gdrive/gdrive_backend.hpp>
#include <velmora/onedrive/onedrive_backend.hpp>
#include <velmora/s3/s3_backend.hpp>
#include <velmora/storage/offline_backend.hpp>
#include <velmora/storage/provider_settings.hpp>
#include <velmora/storage/retry_policy.hpp>
#include <velmora/webdav/webdav_backend.hpp>

namespace velmora::core {

namespace {

using namespace std::chrono_literals;
using storage::BackendConfig;
namespace config = storage::config;

using Opened = std::expected<std::shared_ptr<storage::StorageBackend>, CoreError>;

constexpr auto kS3RequestTimeout = 10s;
constexpr auto kWebDavRequestTimeout = 30s;

template <class Backend>
Opened opened(storage::Result<std::shared_ptr<Backend>> backend) {
    if (!backend) return std::unexpected(CoreError::from_storage(std::move(backend.error())));
    return std::shared_ptr<storage::StorageBackend>(std::move(*backend));
}

std::string oauth_id(std::string_view kind, unsigned account) {
    std::string id = std::string(kind) + ":byo";
    if (account > 1) id += "-" + std::to_string(account);
    return id;
}

// The provider kind of an OAuth description, empty for the others.
std::string_view oauth_kind(const BackendConfig& config) {
    if (std::holds_alternative<config::Dropbox>(config)) return "dropbox";
    if (std::holds_alternative<config::Gdrive>(config)) return "gdrive";
    if (std::holds_alternative<config::OneDrive>(config)) return "onedrive";
    return {};
}

storage::RefreshTokenRotated rotation_for(const BackendOpener& opener,
                                          const BackendConfig& stored) {
    if (!opener.on_refresh_token_rotated) return {};
    return [sink = opener.on_refresh_token_rotated, stored](const crypto::LockedText& token) {
        sink(stored, token);
    };
}

Opened open_s3(const BackendOpener& opener, const config::S3& s3) {
    std::string id = "s3:" + s3.endpoint + "/" + s3.bucket;
    s3::Credentials credentials{s3.access, s3.secret};
    if (opener.object_lock) {
        return opened(s3::s3_backend_new_locked(std::move(id), s3.bucket, s3.endpoint, s3.region,
                                                std::move(credentials), storage::kCloudRetryPolicy,
                                                kS3RequestTimeout, opener.retention_days));
    }
    return opened(s3::s3_backend_new(std::move(id), s3.bucket, s3.endpoint, s3.region,
                                     std::move(credentials), storage::kCloudRetryPolicy,
                                     kS3RequestTimeout));
}

}  // namespace

Opened BackendOpener::operator()(const BackendConfig& config) const {
    return open_backend(*this, config);
}

Opened open_backend(const BackendOpener& opener, const BackendConfig& stored, unsigned account) {
    if (std::holds_alternative<config::Local>(stored)) return opener.local_backend;
    if (const auto* s3 = std::get_if<config::S3>(&stored)) return open_s3(opener, *s3);
    // The account service's store needs a signed-in client; without one the disk still opens
    // and finds that storage offline.
    if (std::holds_alternative<config::Server>(stored)) {
        return std::make_shared<storage::OfflineBackend>("velmora");
    }
    if (const auto* dav = std::get_if<config::WebDav>(&stored)) {
        return opened(webdav::webdav_backend_new(
            "webdav:" + dav->base_url, dav->base_url, dav->username, dav->password,
            storage::kCloudRetryPolicy, kWebDavRequestTimeout));
    }
    if (const auto* dropbox = std::get_if<config::Dropbox>(&stored)) {
        dropbox::DropboxBackendOptions options;
        options.on_refresh_token_rotated = rotation_for(opener, stored);
        return opened(dropbox::dropbox_backend_new(
            oauth_id("dropbox", account), std::string(storage::kDropboxAppKey),
            crypto::LockedText(dropbox->refresh_token), std::move(options)));
    }
    if (const auto* gdrive = std::get_if<config::Gdrive>(&stored)) {
        gdrive::GdriveOptions options;
        options.on_refresh_token_rotated = rotation_for(opener, stored);
        return opened(gdrive::gdrive_backend_new(
            oauth_id("gdrive", account), storage::kGdriveClientId, storage::kGdriveClientSecret,
            gdrive->refresh_token, std::move(options)));
    }
    const auto& onedrive = std::get<config::OneDrive>(stored);
    onedrive::OneDriveOptions options;
    options.on_refresh_token_rotated = rotation_for(opener, stored);
    return opened(onedrive::onedrive_backend_new(oauth_id("onedrive", account),
                                                 std::string(storage::kOneDriveClientId),
                                                 onedrive.refresh_token, std::move(options)));
}

namespace {

// Opens each description once; the n-th distinct account of an OAuth provider gets account n,
// and a back end whose id is already in the list is not added again.
std::expected<void, CoreError> open_into(const BackendOpener& opener,
                                         const std::vector<BackendConfig>& configs,
                                         std::vector<const BackendConfig*>& accounts,
                                         BackendList& backends) {
    for (const BackendConfig& config : configs) {
        const std::string_view kind = oauth_kind(config);
        unsigned account = 1;
        if (!kind.empty()) {
            const auto same = [&](const BackendConfig* seen) { return *seen == config; };
            if (std::ranges::none_of(accounts, same)) accounts.push_back(&config);
            account = 0;
            for (const BackendConfig* seen : accounts) {
                if (oauth_kind(*seen) == kind) ++account;
                if (*seen == config) break;
            }
        }
        Opened backend = open_backend(opener, config, account);
        if (!backend) return std::unexpected(std::move(backend.error()));
        const std::string id = (*backend)->id();
        const bool known =
            std::ranges::any_of(backends, [&](const auto& present) { return present->id() == id; });
        if (!known) backends.push_back(std::move(*backend));
    }
    return {};
}

std::expected<BackendList, CoreError> open_disk_list(
    const BackendOpener& opener, const std::shared_ptr<storage::StorageBackend>& default_backend,
    const DiskEntry& entry, bool with_move_target) {
    BackendList backends;
    std::vector<const BackendConfig*> accounts;
    if (entry.backends.empty()) backends.push_back(default_backend);
    auto status = open_into(opener, entry.backends, accounts, backends);
    if (status && with_move_target && entry.spostamento) {
        status = open_into(opener, entry.spostamento->destinazione, accounts, backends);
    }
    if (!status) return std::unexpected(std::move(status.error()));
    return backends;
}

}  // namespace

std::expected<BackendList, CoreError> disk_backends(
    const BackendOpener& opener, const std::shared_ptr<storage::StorageBackend>& default_backend,
    const DiskEntry& entry) {
    return open_disk_list(opener, default_backend, entry, false);
}

std::expected<BackendList, CoreError> disk_backends_with_move_target(
    const BackendOpener& opener, const std::shared_ptr<storage::StorageBackend>& default_backend,
    const DiskEntry& entry) {
    return open_disk_list(opener, default_backend, entry, true);
}

}  // namespace velmora::core
