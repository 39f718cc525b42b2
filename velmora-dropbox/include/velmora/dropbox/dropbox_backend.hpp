#pragma once
// DropboxBackend: a StorageBackend that keeps each object as a file under its key in the
// user's Dropbox (API v2), below the root the application's authorisation gives it. Calls go
// to the API host (JSON bodies) and the content host (uploads and downloads, arguments in the
// "Dropbox-API-Arg" header), every one a POST under the cloud retry policy, with the access
// token of the back end's OAuthSession; the token is sent to those two hosts only.
//
// Keys: every leading "/" dropped and one put in front; a key naming nothing (empty or only
// "/") is refused with Backend before any request. Each object goes in one upload request and
// comes back in one download reply, held whole in memory.
//
// Outcomes: a missing object is NotFound for get and success for remove; remove_prefix removes
// the prefix's folder in one request (a missing folder is success) and refuses an empty prefix
// (it would remove the application's whole folder); list walks the prefix's folder (or, for a
// prefix not ending in "/", its parent folder, keeping the keys that begin with the prefix)
// recursively, page by page, and a missing folder lists nothing, while a page that cannot be
// read fails the listing; quota never fails (figures absent when the service tells nothing).
// A 429 to an upload or a download waits the server's delay; any other refused status is
// Backend ("upload <key>: <status> <excerpt>", "download", "delete", "delete (prefix)",
// "list_folder"); a refused refresh token is AuthRevoked.
//
// One object serves many concurrent operations from any thread; its only lock is the token
// slot's. Neither the id nor any error text holds a token.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/http_response.hpp>
#include <velmora/storage/oauth_session.hpp>
#include <velmora/storage/oauth_token_endpoint.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::dropbox {

inline constexpr std::string_view kDropboxContentOrigin = "https://content.dropboxapi.com";

struct DropboxBackendOptions {
    // The API host (also the token endpoint's) and the content host; tests point them at a
    // fake server.
    std::string api_origin{storage::kDropboxApiOrigin};
    std::string content_origin{kDropboxContentOrigin};
    // Receives the new refresh token when a refresh rotates it: the owner must store it in
    // place of the old one.
    storage::RefreshTokenRotated on_refresh_token_rotated;
};

class DropboxBackend final : public storage::StorageBackend {
  public:
    // Use dropbox_backend_new.
    DropboxBackend(std::string id, std::string app_key, crypto::LockedText refresh_token,
                   DropboxBackendOptions options, storage::HttpClient http);

    [[nodiscard]] std::string id() const override { return id_; }
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override;
    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<storage::Result<void>> remove(std::string_view key) override;
    Task<storage::Result<storage::QuotaInfo>> quota() override;
    Task<storage::Result<std::vector<std::string>>> list(std::string_view prefix) override;
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override;
    [[nodiscard]] bool prefix_is_folder() const override { return true; }

    // The refresh token in use (rotated ones included).
    [[nodiscard]] std::shared_ptr<const crypto::LockedText> refresh_token() const {
        return session_.refresh_token();
    }

  private:
    [[nodiscard]] storage::HttpRequest call(std::string_view origin, std::string_view path) const;
    template <class T, class Judge>
    Task<storage::Result<T>> exchange(const storage::HttpRequest& request, Judge judge);
    Task<storage::Result<std::vector<std::string>>> list_folder(const std::string& folder_path);

    std::string id_;
    std::string api_origin_;
    std::string content_origin_;
    storage::OAuthSession session_;
};

// dropbox_backend_new: builds the HTTP client (60 s per request, 10 s to connect) and an empty
// token slot; sends nothing. A client that cannot be built gives its failure as Offline or
// Backend.
[[nodiscard]] storage::Result<std::shared_ptr<DropboxBackend>> dropbox_backend_new(
    std::string id, std::string app_key, crypto::LockedText refresh_token,
    DropboxBackendOptions options = {});

}  // namespace velmora::dropbox
