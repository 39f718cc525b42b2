#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/local_store.hpp>
#include <velmora/storage/local_stores.hpp>

namespace velmora::storage {

namespace {

std::expected<LocalSpaceStores, std::string> open_folder(std::string name,
                                                         const std::filesystem::path& folder) {
    Result<std::shared_ptr<LocalBackend>> backend = new_local_backend(std::move(name), folder);
    if (!backend) return std::unexpected(backend.error().message());
    auto store = std::make_shared<LocalStore>(*backend);
    return LocalSpaceStores{*std::move(backend), std::move(store)};
}

}  // namespace

std::expected<LocalSpaceStores, std::string> open_local_backend(
    const std::filesystem::path& space_folder) {
    return open_folder("local", space_folder);
}

std::expected<std::shared_ptr<BlobStore>, std::string> open_cloud_cache(
    std::string_view account, const std::filesystem::path& cache_folder) {
    auto opened = open_folder("cache:" + std::string(account), cache_folder);
    if (!opened) return std::unexpected(opened.error());
    return std::move(opened->store);
}

}  // namespace velmora::storage
