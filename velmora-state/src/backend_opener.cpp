/*
 * Turns a stored backend description into an open storage backend. The alternative held by the
 * variant picks the branch: local storage is handed back as it is, S3 and WebDAV take their id
 * from their address, and the OAuth kinds take theirs from oauth_id. The OAuth branches also get
 * their origins from origin_or and a callback from rotation_for, through which a new refresh token
 * reaches the opener's sink. Errors from opening a provider come back as storage errors.
 */
#include <chrono>
#include <string>
#include <variant>
#include <velmora/cp-client/server_store.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/dropbox/dropbox_backend.hpp>
#include <velmora/gdrive/gdrive_backend.hpp>
#include <velmora/onedrive/onedrive_backend.hpp>
#include <velmora/s3/s3_backend.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/storage/offline_backend.hpp>
#include <velmora/storage/provider_settings.hpp>
#include <velmora/storage/retry_policy.hpp>
#include <velmora/webdav/webdav_backend.hpp>

namespace velmora::state {

namespace {

using namespace std::chrono_literals;
using storage::BackendConfig;
namespace config = storage::config;

using Opened = storage::Result<std::shared_ptr<storage::StorageBackend>>;

constexpr auto kS3RequestTimeout = 10s;
constexpr auto kWebDavRequestTimeout = 30s;

// Each provider returns a pointer to its own backend type; this moves it into a pointer to the
// common base, or passes the error on unchanged.
template <class Backend>
Opened opened(storage::Result<std::shared_ptr<Backend>> backend) {
    if (!backend) return std::unexpected(std::move(backend.error()));
    return std::shared_ptr<storage::StorageBackend>(std::move(*backend));
}

// A linked-account text names the account itself; an account linked before such texts keeps
// the id of its position, under which its placements were written.
std::string oauth_id(std::string_view kind, const BackendConfig& stored, unsigned account) {
    const std::string_view linked = storage::linked_account(stored);
    if (!linked.empty()) return std::string(kind) + ":" + std::string(linked);
    std::string id = std::string(kind) + ":byo";
    // Positions 0 and 1 both give the bare id. Without a linked text, kind "dropbox" gives
    // "dropbox:byo" for account 1 and "dropbox:byo-2" for account 2.
    if (account > 1) id.append("-").append(std::to_string(account));
    return id;
}

// The stored description of an OAuth account with another refresh token.
BackendConfig with_refresh_token(const BackendConfig& stored, const crypto::LockedText& token) {
    // Works on a copy, because the callback from rotation_for uses the same stored description
    // again at each rotation.
    BackendConfig changed = stored;
    std::visit(
        [&](auto& account) {
            // Checked at compile time for each alternative of the variant: those without a
            // refresh_token field compile to nothing, and their description comes back unchanged.
            if constexpr (requires { account.refresh_token; }) {
                account.refresh_token = std::string(token.view());
            }
        },
        changed);
    return changed;
}

// The session hands over the token it sent, not the one first stored: after one rotation the
// catalog holds the newer token, and the next rotation must replace that one.
storage::RefreshTokenRotated rotation_for(const BackendOpener& opener,
                                          const BackendConfig& stored) {
    // With no sink the callback stays empty, so a rotated token is not reported to anyone.
    if (!opener.on_refresh_token_rotated) return {};
    // The sink and the description are captured by value, since a rotation can come long after
    // open_backend has returned. The coroutine body reads them from the closure, so the closure
    // has to live until the task has finished.
    return
        [sink = opener.on_refresh_token_rotated, stored](
            const crypto::LockedText& replaced, const crypto::LockedText& rotated) -> Task<void> {
            // Both descriptions start from the same stored one and differ only in the token, which
            // lets the sink look up the first and replace it with the second. They are locals of
            // the coroutine and so last through the co_await.
            const BackendConfig before = with_refresh_token(stored, replaced);
            const BackendConfig after = with_refresh_token(stored, rotated);
            co_await sink(before, after);
        };
}

// A test's fake server, or the provider's own host.
std::string origin_or(const std::string& fake, std::string_view own) {
    return fake.empty() ? std::string(own) : fake;
}

Opened open_s3(const BackendOpener& opener, const config::S3& s3) {
    // Endpoint and bucket make up the id, so two buckets at one endpoint stay apart, while new
    // access keys or another region leave the id as it was.
    std::string id = "s3:" + s3.endpoint + "/" + s3.bucket;
    s3::Credentials credentials{s3.access, s3.secret};
    // The retention period is passed only with object lock. The id is the same in both cases, so
    // switching the lock does not rename the backend.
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

Opened BackendOpener::operator()(const BackendConfig& config, unsigned account) const {
    return open_backend(*this, config, account);
}

Opened open_backend(const BackendOpener& opener, const BackendConfig& stored, unsigned account) {
    // Every Local description opened through one opener shares the same backend object.
    if (std::holds_alternative<config::Local>(stored)) return opener.local_backend;
    if (const auto* s3 = std::get_if<config::S3>(&stored)) return open_s3(opener, *s3);
    // The account service's store needs a signed-in client; without one the disk still opens
    // and finds that storage offline.
    if (std::holds_alternative<config::Server>(stored)) {
        if (opener.account_client) return cp_client::server_store_new(*opener.account_client);
        return std::make_shared<storage::OfflineBackend>("velmora");
    }
    // As with S3, the account position is not used: the id comes from the base URL alone, so a
    // changed user name or password keeps it.
    if (const auto* dav = std::get_if<config::WebDav>(&stored)) {
        return opened(webdav::webdav_backend_new(
            "webdav:" + dav->base_url, dav->base_url, dav->username, dav->password,
            storage::kCloudRetryPolicy, kWebDavRequestTimeout));
    }
    const OAuthProviders& providers = opener.providers;
    if (const auto* dropbox = std::get_if<config::Dropbox>(&stored)) {
        dropbox::DropboxBackendOptions options;
        // One override replaces both the API and the content origin, so a fake server has to
        // answer for both. The other OAuth kinds do the same with their own two origins.
        options.api_origin = origin_or(providers.dropbox_origin, storage::kDropboxApiOrigin);
        options.content_origin =
            origin_or(providers.dropbox_origin, dropbox::kDropboxContentOrigin);
        options.on_refresh_token_rotated = rotation_for(opener, stored);
        return opened(dropbox::dropbox_backend_new(
            oauth_id("dropbox", stored, account), providers.dropbox_app_key,
            crypto::LockedText(dropbox->refresh_token), std::move(options)));
    }
    if (const auto* gdrive = std::get_if<config::Gdrive>(&stored)) {
        gdrive::GdriveOptions options;
        options.api_origin = origin_or(providers.gdrive_origin, gdrive::kDriveApiOrigin);
        options.token_origin = origin_or(providers.gdrive_origin, storage::kGoogleTokenOrigin);
        options.on_refresh_token_rotated = rotation_for(opener, stored);
        return opened(gdrive::gdrive_backend_new(
            oauth_id("gdrive", stored, account), providers.gdrive_client_id,
            providers.gdrive_client_secret, gdrive->refresh_token, std::move(options)));
    }
    // The last alternative is taken without a test. std::get throws std::bad_variant_access on any
    // other, so a new kind of backend needs its own branch above this line.
    const auto& onedrive = std::get<config::OneDrive>(stored);
    onedrive::OneDriveOptions options;
    options.graph_origin = origin_or(providers.onedrive_origin, onedrive::kGraphOrigin);
    options.login_origin = origin_or(providers.onedrive_origin, storage::kMicrosoftLoginOrigin);
    options.on_refresh_token_rotated = rotation_for(opener, stored);
    return opened(onedrive::onedrive_backend_new(oauth_id("onedrive", stored, account),
                                                 providers.onedrive_client_id,
                                                 onedrive.refresh_token, std::move(options)));
}

}  // namespace velmora::state
