#pragma once
// ServerStore: the StorageBackend "velmora" on the account service's chunk store, for the
// fragments of the cloud disks placed there. It copies its CpClient's base address, shares its
// session token and HTTP client, and never changes afterwards; one handle serves many tasks.
//
//   put     PUT /v1/chunk?key=K, the bytes as body, no Content-Type (over 64 MiB: refused)
//   get     GET /v1/chunk?key=K; a 404 is NotFound
//   remove  DELETE /v1/chunk?key=K; a 404 counts as removed
//   list    GET /v1/chunks?prefix=P, the keys as the service lists them
//   remove_prefix (and its secure form)  the listing, then one DELETE after the other for each
//           listed key that begins with the prefix; the first failure ends it, later keys left
//   quota   all absent, with no request; prefix_is_folder false
// Failures are service_request.hpp's; nothing is retried. The checks that refuse dangerous
// keys and prefixes belong to the guarded operations above the back end.

#include <memory>
#include <string>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::cp_client {

inline constexpr std::string_view kServerStoreId = "velmora";

class ServerStore final : public storage::StorageBackend {
  public:
    explicit ServerStore(const CpClient& client);

    [[nodiscard]] std::string id() const override { return std::string(kServerStoreId); }
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override;
    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<storage::Result<void>> remove(std::string_view key) override;
    Task<storage::Result<storage::QuotaInfo>> quota() override;
    Task<storage::Result<std::vector<std::string>>> list(std::string_view prefix) override;
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override;

  private:
    std::string base_url_;
    std::shared_ptr<const crypto::LockedText> token_;
    storage::HttpClient http_;
};

[[nodiscard]] std::shared_ptr<ServerStore> server_store_new(const CpClient& client);

}  // namespace velmora::cp_client
