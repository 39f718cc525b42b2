#pragma once
// OneDriveBackend: a StorageBackend on the application's own folder of a OneDrive account,
// through Microsoft Graph v1.0. Each "/" of a key is a folder level below that folder; Graph
// makes the folders an upload needs, so the back end never creates one.
//
// Requests carry the account's bearer token (OAuthSession: the token slot, its refresh and
// the rule that the token goes only to the Graph origin). Objects up to 4 MiB go up in one
// request, larger ones through an upload session in pieces of 10 MiB; a failed piece cancels
// the session and the retry starts a new one from the first byte. get follows Graph's
// redirect to the download address without the token. A prefix is a folder: list walks the
// folder tree (a prefix not ending in "/" also takes the parent folder's members whose names
// begin with its last segment), remove_prefix deletes the folder in one request.
//
// Failures: NotFound for get of a missing object (remove and remove_prefix of one succeed);
// Offline when Graph cannot be reached; AuthRevoked when the account must be linked again;
// RateLimited and Backend for what the retry policy gave up on, Backend texts naming the
// request, the key and the status ("download disks/d1/state: 500 Internal Server Error ...").
// A key or prefix that names nothing (empty or only "/", which would be the application
// folder itself) or holds a "." or ".." segment is refused with Backend before any request.
// A listing page that cannot be read, or whose next-page address is off the Graph origin,
// fails the listing with Backend. quota never fails: all figures are absent when Graph tells
// nothing. No error text holds a token.
//
// One object serves many concurrent operations from any thread; the token slot and the
// refresh token (when rotated) are its only changing state.

#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/http_request.hpp>
#include <velmora/storage/http_response.hpp>
#include <velmora/storage/oauth_session.hpp>
#include <velmora/storage/oauth_token_endpoint.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/storage/retry_policy.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::onedrive {

struct ChildItem;

inline constexpr std::string_view kGraphOrigin = "https://graph.microsoft.com";

struct OneDriveOptions {
    // Scheme and authority of Microsoft Graph and of the identity platform; tests point them
    // at a fake server.
    std::string graph_origin = std::string(kGraphOrigin);
    std::string login_origin = std::string(storage::kMicrosoftLoginOrigin);
    storage::RetryPolicy retry = storage::kCloudRetryPolicy;
    // Handed the new refresh token when the identity platform rotates it; may be empty.
    storage::RefreshTokenRotated on_refresh_token_rotated;
};

class OneDriveBackend final : public storage::StorageBackend {
  public:
    OneDriveBackend(std::string id, std::string client_id, storage::HttpClient http,
                    crypto::LockedText refresh_token, OneDriveOptions options);

    [[nodiscard]] std::string id() const override { return id_; }
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override;
    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<storage::Result<void>> remove(std::string_view key) override;
    Task<storage::Result<storage::QuotaInfo>> quota() override;
    Task<storage::Result<std::vector<std::string>>> list(std::string_view prefix) override;
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override;
    [[nodiscard]] bool prefix_is_folder() const override { return true; }

    // The refresh token in use: the linked one, or the last one the identity platform rotated.
    [[nodiscard]] std::shared_ptr<const crypto::LockedText> refresh_token() const;

  private:
    Task<storage::Result<void>> remove_item(std::string_view subject, std::string_view path);
    Task<storage::Result<std::vector<ChildItem>>> folder_items(const std::string& folder);
    Task<storage::Result<storage::HttpResponse>> download(std::string_view location) const;
    Task<storage::Result<void>> put_simple(std::string_view key, std::string_view path,
                                           std::span<const std::uint8_t> bytes);
    Task<storage::Result<void>> put_in_session(std::string_view key, std::string_view path,
                                               std::span<const std::uint8_t> bytes);
    Task<storage::Result<void>> send_pieces(std::string_view key, const std::string& upload_url,
                                            std::span<const std::uint8_t> bytes) const;
    Task<void> cancel_session(const std::string& upload_url) const;

    std::string id_;
    std::string graph_base_;  // the Graph origin and "/v1.0", no final "/"
    storage::RetryPolicy retry_;
    storage::OAuthSession session_;
};

// Opens the back end with an empty token slot: the first request refreshes the access token
// from refresh_token with client_id. No request is sent here. A client that cannot be built
// gives the client's failure as Offline or Backend.
[[nodiscard]] storage::Result<std::shared_ptr<OneDriveBackend>> onedrive_backend_new(
    std::string id, std::string client_id, std::string_view refresh_token,
    OneDriveOptions options = {});

}  // namespace velmora::onedrive
