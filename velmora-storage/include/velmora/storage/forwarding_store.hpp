#pragma once
// ForwardingStore: a record store that hands every call, the defaulted ones included, to a
// wrapped store unchanged. Test wrappers derive from it and override only what they change; an
// override that still wants the wrapped call calls ForwardingStore's.
//
// A default of BlobStore never runs here: put_checkpoint reaches the wrapped store as
// put_checkpoint, history as history, version_tag as version_tag, and is_local and
// gives_version_tags answer as the wrapped store's. A wrapper that wants the default back calls
// BlobStore's. The one exception is put_new, which keeps the default and so reaches the wrapped
// store as put: a wrapper that watches or cuts puts sees every record put.
//
// Thread-safe as far as the wrapped store is.

#include <memory>
#include <velmora/storage/blob_store.hpp>

namespace velmora::storage {

class ForwardingStore : public BlobStore {
  public:
    explicit ForwardingStore(std::shared_ptr<BlobStore> inner) : inner_(std::move(inner)) {}

    Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<Result<void>> put_checkpoint(std::string_view key,
                                      std::span<const std::uint8_t> bytes) override;
    Task<Result<void>> remove(std::string_view key) override;
    Task<Result<void>> remove_prefix(std::string_view prefix) override;
    Task<Result<void>> remove_prefix_secure(std::string_view prefix) override;
    Task<Result<std::vector<std::uint64_t>>> history(std::string_view key) override;
    Task<Result<std::vector<std::uint8_t>>> get_at(std::string_view key,
                                                   std::uint64_t stamp) override;
    Task<Result<std::optional<VersionTag>>> version_tag(std::string_view key) override;
    [[nodiscard]] bool is_local() const override;
    [[nodiscard]] bool gives_version_tags() const override;

  private:
    std::shared_ptr<BlobStore> inner_;
};

}  // namespace velmora::storage
