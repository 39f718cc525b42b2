#pragma once
// MemoryBackend: a StorageBackend that keeps its objects in memory, for tests of every layer
// above the back ends. Keys are opaque texts (no folder rule); list returns them in key order.
// quota answers what set_quota last set (all fields absent at first).
//
// Thread-safe: one mutex guards the objects and the quota, so one handle serves concurrent
// operations from any thread. No operation fails; wrap it in a FaultyBackend for failures.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::storage {

class MemoryBackend final : public StorageBackend {
  public:
    explicit MemoryBackend(std::string id) : id_(std::move(id)) {}

    [[nodiscard]] std::string id() const override { return id_; }
    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<Result<void>> remove(std::string_view key) override;
    Task<Result<QuotaInfo>> quota() override;
    Task<Result<std::vector<std::string>>> list(std::string_view prefix) override;

    void set_quota(const QuotaInfo& quota);

  private:
    const std::string id_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> objects_;  // guarded by mutex_
    QuotaInfo quota_;                                                        // guarded by mutex_
};

}  // namespace velmora::storage
