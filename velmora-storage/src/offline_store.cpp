#include <velmora/storage/offline_store.hpp>

namespace velmora::storage {

Task<Result<std::vector<std::uint8_t>>> OfflineStore::get(std::string_view) {
    co_return std::unexpected(StorageError::offline());
}

Task<Result<void>> OfflineStore::put(std::string_view, std::span<const std::uint8_t>) {
    co_return std::unexpected(StorageError::offline());
}

Task<Result<void>> OfflineStore::remove(std::string_view) {
    co_return std::unexpected(StorageError::offline());
}

Task<Result<void>> OfflineStore::remove_prefix(std::string_view) {
    co_return std::unexpected(StorageError::offline());
}

Task<Result<std::vector<std::uint8_t>>> OfflineStore::get_at(std::string_view, std::uint64_t) {
    co_return std::unexpected(StorageError::unsupported("time-travel non disponibile offline"));
}

}  // namespace velmora::storage
