#include <velmora/storage/memory_backend.hpp>

namespace velmora::storage {

Task<Result<void>> MemoryBackend::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    const std::scoped_lock lock(mutex_);
    objects_.insert_or_assign(std::string(key),
                              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    co_return Result<void>{};
}

Task<Result<std::vector<std::uint8_t>>> MemoryBackend::get(std::string_view key) {
    const std::scoped_lock lock(mutex_);
    const auto found = objects_.find(key);
    if (found == objects_.end()) co_return std::unexpected(StorageError::not_found());
    co_return found->second;
}

Task<Result<void>> MemoryBackend::remove(std::string_view key) {
    const std::scoped_lock lock(mutex_);
    if (const auto found = objects_.find(key); found != objects_.end()) objects_.erase(found);
    co_return Result<void>{};
}

Task<Result<QuotaInfo>> MemoryBackend::quota() {
    const std::scoped_lock lock(mutex_);
    co_return quota_;
}

Task<Result<std::vector<std::string>>> MemoryBackend::list(std::string_view prefix) {
    const std::scoped_lock lock(mutex_);
    std::vector<std::string> keys;
    for (auto it = objects_.lower_bound(prefix);
         it != objects_.end() && it->first.starts_with(prefix); ++it) {
        keys.push_back(it->first);
    }
    co_return keys;
}

void MemoryBackend::set_quota(const QuotaInfo& quota) {
    const std::scoped_lock lock(mutex_);
    quota_ = quota;
}

}  // namespace velmora::storage
