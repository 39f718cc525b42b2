#pragma once
// CountingBackend: wraps a back end and counts the calls of each asynchronous operation before
// handing them on unchanged, so tests can tell how often a layer asked for what (no quota call
// for a single back end, one get per fragment). id and prefix_is_folder are the wrapped one's.
//
// Thread-safe: the counters are atomic; the wrapped back end must be safe on its own.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <velmora/storage/backend_operation.hpp>
#include <velmora/storage/forwarding_backend.hpp>

namespace velmora::storage {

class CountingBackend final : public ForwardingBackend {
  public:
    explicit CountingBackend(std::shared_ptr<StorageBackend> inner)
        : ForwardingBackend(std::move(inner)) {}

    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<Result<std::optional<std::string>>> put_returning_id(
        std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<Result<std::vector<std::uint8_t>>> get_with_hint(
        std::string_view key, std::optional<std::string_view> hint) override;
    Task<Result<void>> remove(std::string_view key) override;
    Task<Result<QuotaInfo>> quota() override;
    Task<Result<std::vector<std::string>>> list(std::string_view prefix) override;
    Task<Result<void>> remove_prefix(std::string_view prefix) override;
    Task<Result<void>> remove_prefix_secure(std::string_view prefix) override;

    // Calls of the operation so far.
    [[nodiscard]] std::uint64_t calls(BackendOperation operation) const;

  private:
    void count(BackendOperation operation);

    std::array<std::atomic<std::uint64_t>, kBackendOperationCount> calls_{};
};

}  // namespace velmora::storage
