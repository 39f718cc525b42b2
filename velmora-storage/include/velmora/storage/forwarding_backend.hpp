#pragma once
// ForwardingBackend: a back end that hands every call, the defaulted ones included, to a wrapped
// back end unchanged. Test wrappers derive from it and override only what they change; an
// override that still wants the wrapped call calls ForwardingBackend's.
//
// A default of StorageBackend never runs here: put_returning_id reaches the wrapped back end as
// put_returning_id, not as put. A wrapper that wants the default back calls StorageBackend's.
// The one exception is get_into, which keeps its default: it runs as get_with_hint, so a wrapper
// that changes reads changes the reads into a buffer too.
//
// Thread-safe as far as the wrapped back end is.

#include <memory>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::storage {

class ForwardingBackend : public StorageBackend {
  public:
    explicit ForwardingBackend(std::shared_ptr<StorageBackend> inner) : inner_(std::move(inner)) {}

    [[nodiscard]] std::string id() const override { return inner_->id(); }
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
    [[nodiscard]] bool prefix_is_folder() const override { return inner_->prefix_is_folder(); }
    Task<Result<void>> remove_prefix_secure(std::string_view prefix) override;
    Task<Result<void>> make_puts_durable() override;

  private:
    std::shared_ptr<StorageBackend> inner_;
};

}  // namespace velmora::storage
