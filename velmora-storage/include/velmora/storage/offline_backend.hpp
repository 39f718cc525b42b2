#pragma once
// OfflineBackend: stands in for a store that cannot be reached (the account service's chunk
// store while no account is signed in). put, get, remove and list fail with Offline, and so do
// the defaults built on them; quota succeeds with nothing known. Stateless besides its id.

#include <string>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::storage {

class OfflineBackend final : public StorageBackend {
  public:
    explicit OfflineBackend(std::string id) : id_(std::move(id)) {}

    [[nodiscard]] std::string id() const override { return id_; }
    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<Result<void>> remove(std::string_view key) override;
    Task<Result<QuotaInfo>> quota() override;
    Task<Result<std::vector<std::string>>> list(std::string_view prefix) override;

  private:
    std::string id_;
};

}  // namespace velmora::storage
