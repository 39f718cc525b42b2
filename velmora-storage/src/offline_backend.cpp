#include <velmora/storage/offline_backend.hpp>

namespace velmora::storage {

Task<Result<void>> OfflineBackend::put(std::string_view, std::span<const std::uint8_t>) {
    co_return std::unexpected(StorageError::offline());
}

Task<Result<std::vector<std::uint8_t>>> OfflineBackend::get(std::string_view) {
    co_return std::unexpected(StorageError::offline());
}

Task<Result<void>> OfflineBackend::remove(std::string_view) {
    co_return std::unexpected(StorageError::offline());
}

Task<Result<QuotaInfo>> OfflineBackend::quota() {
    co_return QuotaInfo{};
}

Task<Result<std::vector<std::string>>> OfflineBackend::list(std::string_view) {
    co_return std::unexpected(StorageError::offline());
}

}  // namespace velmora::storage
