#include <velmora/storage/local_store.hpp>
#include <velmora/storage/reserved_keys.hpp>

namespace velmora::storage {

Task<Result<std::vector<std::uint8_t>>> LocalStore::get(std::string_view key) {
    co_return co_await backend_->get(key);
}

Task<Result<void>> LocalStore::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    if (folder_) co_return co_await folder_->put_durably(key, bytes);
    co_return co_await backend_->put(key, bytes);
}

Task<Result<void>> LocalStore::put_new(std::string_view key, std::span<const std::uint8_t> bytes) {
    if (folder_) co_return co_await folder_->put_new_durably(key, bytes);
    co_return co_await backend_->put(key, bytes);
}

Task<Result<void>> LocalStore::remove(std::string_view key) {
    if (std::optional<StorageError> refusal = reserved_key_refusal(key, kAccountRecordKeys)) {
        co_return std::unexpected(std::move(*refusal));
    }
    co_return co_await backend_->remove(key);
}

Task<Result<void>> LocalStore::remove_prefix(std::string_view prefix) {
    if (std::optional<StorageError> refusal =
            reserved_prefix_refusal("remove_prefix", prefix, kAccountRecordKeys)) {
        co_return std::unexpected(std::move(*refusal));
    }
    co_return co_await backend_->remove_prefix(prefix);
}

Task<Result<void>> LocalStore::remove_prefix_secure(std::string_view prefix) {
    if (std::optional<StorageError> refusal =
            reserved_prefix_refusal("remove_prefix_secure", prefix, kAccountRecordKeys)) {
        co_return std::unexpected(std::move(*refusal));
    }
    co_return co_await backend_->remove_prefix_secure(prefix);
}

bool LocalStore::gives_version_tags() const {
    return folder_ != nullptr;
}

Task<Result<std::optional<VersionTag>>> LocalStore::version_tag(std::string_view key) {
    if (!folder_) co_return std::nullopt;
    co_return folder_->version_tag(key);
}

}  // namespace velmora::storage
