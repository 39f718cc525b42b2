#pragma once
// The local folders a run keeps records in: the data space (back end "local" and the record
// store over it) and each cloud account's cache, whose record store mirrors that account's
// cloud space. Failures come back as the storage error's display text, which start-up shows.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::storage {

struct LocalSpaceStores {
    std::shared_ptr<StorageBackend> backend;
    std::shared_ptr<BlobStore> store;
};

// The LocalBackend named "local" on the data-space folder and the LocalStore over it.
[[nodiscard]] std::expected<LocalSpaceStores, std::string> open_local_backend(
    const std::filesystem::path& space_folder);

// The LocalStore over a LocalBackend named "cache:{account}" on the account's cache folder.
[[nodiscard]] std::expected<std::shared_ptr<BlobStore>, std::string> open_cloud_cache(
    std::string_view account, const std::filesystem::path& cache_folder);

}  // namespace velmora::storage
