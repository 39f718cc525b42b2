#include <fmt/format.h>

#include <algorithm>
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

Task<Result<std::size_t>> StorageBackend::get_into(std::string_view key,
                                                   std::optional<std::string_view> hint,
                                                   std::span<std::uint8_t> buffer) {
    Result<std::vector<std::uint8_t>> bytes = co_await get_with_hint(key, hint);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    if (bytes->size() > buffer.size()) co_return std::unexpected(longer_than_buffer(buffer.size()));
    std::ranges::copy(*bytes, buffer.begin());
    co_return bytes->size();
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

StorageError longer_than_buffer(std::size_t capacity) {
    return StorageError::backend(fmt::format("oggetto più lungo dei {} byte attesi", capacity));
}

}  // namespace velmora::storage
