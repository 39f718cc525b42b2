#pragma once
// GdriveBackend: a StorageBackend on the application-data folder of the user's own Google Drive
// (Drive API v3), reached with OAuth 2.0 through an OAuthSession (refresh token, token slot).
//
// The folder is flat: each object is one file whose name is the whole key, slashes included.
// Drive allows several files of one name; put creates a new file and then deletes the older
// files of that name (by creation time, so of two concurrent puts the later-created file
// stays), get reads the newest, remove deletes every file of the name. put_returning_id answers
// the new file's Drive id; get_with_hint downloads that id directly and falls back to the name
// when the id is gone. Names map to ids through an in-memory cache; a cached id that turns out
// to be gone is looked up again.
//
// Failures: a request that reaches no server is Offline at once; a refused status, a broken
// reply or a failed token refresh is Backend (or RateLimited for 429 and the 403 rate-limit
// reasons, pausing 2 s) after the retry policy's attempts, its text naming the request and the
// status ("download <id>: 500 Internal Server Error <excerpt>"); a revoked authorisation is
// AuthRevoked at once. A listing or name-lookup page that cannot be read is Backend like a
// refused status. A missing object is NotFound for get and success for remove. remove and
// remove_prefix attempt every deletion and answer the last failure met. remove_prefix refuses
// an empty prefix (it would empty the whole folder). quota never fails: used and total come
// from Drive when it tells them, free is always absent.
//
// The bearer token goes only to the configured API origin; no error text holds a token.
// One object serves many concurrent operations from any thread; its locks (the token slot, the
// id cache) are held for one lookup or update, never across a request or a pause.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/http_request.hpp>
#include <velmora/storage/oauth_session.hpp>
#include <velmora/storage/oauth_token_endpoint.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/storage/retry_policy.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::gdrive {

// Google's host for the Drive API and its uploads.
inline constexpr std::string_view kDriveApiOrigin = "https://www.googleapis.com";

struct GdriveOptions {
    // Scheme and authority without a final "/"; tests point both at a fake server.
    std::string api_origin{kDriveApiOrigin};
    std::string token_origin{storage::kGoogleTokenOrigin};
    storage::RetryPolicy retry = storage::kCloudRetryPolicy;
    // Called with the new refresh token when Google hands one back, so the owner can store it.
    storage::RefreshTokenRotated on_refresh_token_rotated;
};

class FileIdCache;
struct CreatedFile;
struct DriveFile;

class GdriveBackend final : public storage::StorageBackend {
  public:
    GdriveBackend(std::string id, storage::HttpClient http, crypto::LockedText refresh_token,
                  storage::OAuthTokenEndpoint endpoint, GdriveOptions options);
    ~GdriveBackend() override;

    [[nodiscard]] std::string id() const override { return id_; }
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override;
    Task<storage::Result<std::optional<std::string>>> put_returning_id(
        std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<storage::Result<std::vector<std::uint8_t>>> get_with_hint(
        std::string_view key, std::optional<std::string_view> hint) override;
    Task<storage::Result<void>> remove(std::string_view key) override;
    Task<storage::Result<storage::QuotaInfo>> quota() override;
    // Keys that begin with prefix (leading "/" ignored), in Drive's listing order.
    Task<storage::Result<std::vector<std::string>>> list(std::string_view prefix) override;
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override;

    // The refresh token in use: the one given, or the last one Google handed back.
    [[nodiscard]] std::shared_ptr<const crypto::LockedText> refresh_token() const;

  private:
    enum class Expects : std::uint8_t { Success, SuccessOrNotFound, AnyStatus };
    template <class T, class Judge>
    Task<storage::Result<T>> exchange(const storage::HttpRequest& request, std::string what,
                                      Expects expects, Judge judge);
    [[nodiscard]] storage::HttpRequest request(storage::HttpMethod method, std::string url) const;

    Task<storage::Result<std::optional<std::string>>> look_up_name(std::string_view name);
    Task<storage::Result<std::vector<DriveFile>>> files_named(std::string_view name);
    Task<storage::Result<std::vector<DriveFile>>> list_files();
    Task<storage::Result<std::vector<std::uint8_t>>> download(std::string_view file_id);
    Task<storage::Result<std::vector<std::uint8_t>>> download_by_name(std::string_view key);
    Task<storage::Result<CreatedFile>> create_file(std::string_view key,
                                                   std::span<const std::uint8_t> bytes);
    Task<storage::Result<void>> remove_older_files(std::string_view key, const CreatedFile& newest);
    Task<storage::Result<void>> delete_file(std::string_view file_id);

    std::string id_;
    std::string api_origin_;
    storage::RetryPolicy retry_;
    storage::OAuthSession session_;
    std::unique_ptr<FileIdCache> file_ids_;
};

// Opens the back end (sends nothing): an HTTP client with a 60 s request and a 10 s connect
// time-out, Google's token endpoint with this client's id and secret, an empty token slot and
// id cache. A client that cannot be built gives its failure as Offline or Backend.
[[nodiscard]] storage::Result<std::shared_ptr<GdriveBackend>> gdrive_backend_new(
    std::string_view id, std::string_view client_id, std::string_view client_secret,
    std::string_view refresh_token, GdriveOptions options = {});

}  // namespace velmora::gdrive
