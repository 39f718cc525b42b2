#include <velmora/storage/blob_store.hpp>

namespace velmora::storage {

Task<Result<void>> BlobStore::put_new(std::string_view key, std::span<const std::uint8_t> bytes) {
    co_return co_await put(key, bytes);
}

Task<Result<void>> BlobStore::put_checkpoint(std::string_view key,
                                             std::span<const std::uint8_t> bytes) {
    co_return co_await put(key, bytes);
}

Task<Result<void>> BlobStore::remove_prefix_secure(std::string_view prefix) {
    co_return co_await remove_prefix(prefix);
}

Task<Result<std::vector<std::uint64_t>>> BlobStore::history(std::string_view /*key*/) {
    co_return std::vector<std::uint64_t>{};
}

Task<Result<std::vector<std::uint8_t>>> BlobStore::get_at(std::string_view /*key*/,
                                                          std::uint64_t /*stamp*/) {
    co_return std::unexpected(
        StorageError::unsupported("time-travel non supportato da questo store"));
}

bool BlobStore::is_local() const {
    return false;
}

bool BlobStore::gives_version_tags() const {
    return false;
}

Task<Result<std::optional<VersionTag>>> BlobStore::version_tag(std::string_view /*key*/) {
    co_return std::nullopt;
}

}  // namespace velmora::storage
