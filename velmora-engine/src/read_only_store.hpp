#pragma once
// A record store through which records can only be read: every write or removal is refused
// with Unsupported, so that a disk opened as a view of a past version can never store a state
// over the one it shows. Reads, version tags among them, go to the inner store unchanged.
// Thread-safe as the inner store.

#include <memory>
#include <velmora/storage/blob_store.hpp>

namespace velmora::engine {

class ReadOnlyStore final : public storage::BlobStore {
  public:
    explicit ReadOnlyStore(std::shared_ptr<storage::BlobStore> inner) : inner_(std::move(inner)) {}

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override;
    Task<storage::Result<void>> put_checkpoint(std::string_view key,
                                               std::span<const std::uint8_t> bytes) override;
    Task<storage::Result<void>> remove(std::string_view key) override;
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override;
    Task<storage::Result<void>> remove_prefix_secure(std::string_view prefix) override;
    Task<storage::Result<std::vector<std::uint64_t>>> history(std::string_view key) override;
    Task<storage::Result<std::vector<std::uint8_t>>> get_at(std::string_view key,
                                                            std::uint64_t stamp) override;
    Task<storage::Result<std::optional<storage::VersionTag>>> version_tag(
        std::string_view key) override;
    [[nodiscard]] bool gives_version_tags() const override;

  private:
    std::shared_ptr<storage::BlobStore> inner_;
};

}  // namespace velmora::engine
