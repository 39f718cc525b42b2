#pragma once
// OfflineStore: stands in for the account service's record store while the cloud space is
// opened without a connection, so that a MirrorStore over it serves reads from the local mirror
// and refuses writes. get, put, put_checkpoint, remove and both prefix removals fail with
// Offline; history succeeds with no versions; get_at is Unsupported ("time-travel non
// disponibile offline"); there is no version tag. Stateless.

#include <velmora/storage/blob_store.hpp>

namespace velmora::storage {

class OfflineStore final : public BlobStore {
  public:
    Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<Result<void>> remove(std::string_view key) override;
    Task<Result<void>> remove_prefix(std::string_view prefix) override;
    Task<Result<std::vector<std::uint8_t>>> get_at(std::string_view key,
                                                   std::uint64_t stamp) override;
};

}  // namespace velmora::storage
