#pragma once
// CpClient: a signed-in account's client of the account service, and the record store of that
// account's cloud space on the service's blob store.
//
// It holds the base address exactly as given (scheme and host, no trailing "/"; requests append
// their "/v1/..." path), the session token in page-locked memory (never printed; the
// Authorization value made from it is wiped after each request) and its own HTTP client. It
// never changes once built; a new sign-in builds a new one. Share it as
// std::shared_ptr<CpClient>; any number of tasks may use it at once.
//
// As BlobStore (one request each, service_request.hpp's sequence, nothing retried):
//   get, get_at     GET /v1/blob?key=K[&at=STAMP]; a 404 is NotFound
//   put             PUT /v1/blob?key=K, the bytes as body, no Content-Type
//   put_checkpoint  the same with "&checkpoint=1"
//   remove          DELETE /v1/blob?key=K; a 404 counts as removed
//   remove_prefix   GET /v1/blobs?prefix=P, then one DELETE after the other for each listed key
//                   that begins with the prefix (keys outside it are never sent); the first
//                   failure ends it and later keys are left. The empty prefix and any prefix
//                   that could take "account", "account.bak" or "identity" are refused first
//                   (reserved_keys.hpp), with no request.
//   history         GET /v1/history?key=K, the stamps as the service lists them
// A record over 64 MiB is refused before any request: it could not be read back.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/http_client.hpp>

namespace velmora::cp_client {

class CpClient final : public storage::BlobStore {
  public:
    CpClient(std::string base_url, crypto::LockedText token, storage::HttpClient http);

    [[nodiscard]] const std::string& base_url() const { return base_url_; }
    [[nodiscard]] const std::shared_ptr<const crypto::LockedText>& token() const {
        return token_;
    }
    [[nodiscard]] const storage::HttpClient& http() const { return http_; }

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override;
    Task<storage::Result<void>> put_checkpoint(std::string_view key,
                                               std::span<const std::uint8_t> bytes) override;
    Task<storage::Result<void>> remove(std::string_view key) override;
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override;
    Task<storage::Result<std::vector<std::uint64_t>>> history(std::string_view key) override;
    Task<storage::Result<std::vector<std::uint8_t>>> get_at(std::string_view key,
                                                            std::uint64_t stamp) override;

  private:
    std::string base_url_;
    std::shared_ptr<const crypto::LockedText> token_;
    storage::HttpClient http_;
};

// A client with its own control_plane_http_client().
[[nodiscard]] std::shared_ptr<CpClient> cp_client_new(std::string_view base_url,
                                                      crypto::LockedText token);

// The same over a given HTTP client (tests shorten its time-outs).
[[nodiscard]] std::shared_ptr<CpClient> cp_client_new(std::string_view base_url,
                                                      crypto::LockedText token,
                                                      storage::HttpClient http);

}  // namespace velmora::cp_client
