#include <velmora/storage/storage_backend.hpp>

namespace velmora::storage {

Task<Result<std::optional<std::string>>> StorageBackend::put_returning_id(
    std::string_view key, std::span<const std::uint8_t> bytes) {
    Result<void> stored = co_await put(key, bytes);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_return std::optional<std::string>{};
}

Task<Result<std::vector<std::uint8_t>>> StorageBackend::get_with_hint(
    std::string_view key, std::optional<std::string_view> /*hint*/) {
    co_return co_await get(key);
}

Task<Result<void>> StorageBackend::remove_prefix(std::string_view prefix) {
    Result<std::vector<std::string>> keys = co_await list(prefix);
    if (!keys) co_return std::unexpected(std::move(keys.error()));
    for (const std::string& key : *keys) {
        Result<void> removed = co_await remove(key);
        if (!removed) co_return removed;
    }
    co_return Result<void>{};
}

Task<Result<void>> StorageBackend::remove_prefix_secure(std::string_view prefix) {
    co_return co_await remove_prefix(prefix);
}

Task<Result<void>> StorageBackend::make_puts_durable() {
    co_return Result<void>{};
}

}  // namespace velmora::storage
