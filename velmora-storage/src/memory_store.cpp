#include <algorithm>
#include <velmora/storage/memory_store.hpp>

namespace velmora::storage {

namespace {

std::size_t index_of(BlobStoreOperation op) {
    return static_cast<std::size_t>(op);
}

}  // namespace

std::optional<StorageError> MemoryStore::enter(BlobStoreOperation op) {
    ++calls_[index_of(op)];
    return failures_[index_of(op)];
}

Result<std::vector<std::uint8_t>> MemoryStore::read(BlobStoreOperation op, std::string_view key,
                                                    std::optional<std::uint64_t> stamp) {
    const std::scoped_lock lock(mutex_);
    if (auto failure = enter(op)) return std::unexpected(std::move(*failure));
    const auto record = records_.find(key);
    if (record == records_.end()) return std::unexpected(StorageError::not_found());
    if (!stamp) return record->second.back().bytes;
    const auto version = std::ranges::find(record->second, *stamp, &StoredVersion::stamp);
    if (version == record->second.end()) return std::unexpected(StorageError::not_found());
    return version->bytes;
}

Result<void> MemoryStore::append(BlobStoreOperation op, std::string_view key,
                                 std::span<const std::uint8_t> bytes) {
    const std::scoped_lock lock(mutex_);
    if (auto failure = enter(op)) return std::unexpected(std::move(*failure));
    auto record = records_.find(key);
    if (record == records_.end()) record = records_.try_emplace(std::string(key)).first;
    record->second.push_back(
        {next_stamp_++, {bytes.begin(), bytes.end()}, op == BlobStoreOperation::PutCheckpoint});
    return {};
}

Result<void> MemoryStore::erase(BlobStoreOperation op, std::string_view key_or_prefix) {
    const std::scoped_lock lock(mutex_);
    if (auto failure = enter(op)) return std::unexpected(std::move(*failure));
    const bool whole_key = op == BlobStoreOperation::Remove;
    std::erase_if(records_, [&](const auto& record) {
        return whole_key ? record.first == key_or_prefix : record.first.starts_with(key_or_prefix);
    });
    return {};
}

Result<std::vector<std::uint64_t>> MemoryStore::stamps(std::string_view key) {
    const std::scoped_lock lock(mutex_);
    if (auto failure = enter(BlobStoreOperation::History))
        return std::unexpected(std::move(*failure));
    std::vector<std::uint64_t> stamps;
    if (const auto record = records_.find(key); record != records_.end()) {
        for (const StoredVersion& version : record->second) stamps.push_back(version.stamp);
    }
    return stamps;
}

Result<std::optional<VersionTag>> MemoryStore::newest_tag(std::string_view key) {
    const std::scoped_lock lock(mutex_);
    if (auto failure = enter(BlobStoreOperation::VersionTag))
        return std::unexpected(std::move(*failure));
    const auto record = records_.find(key);
    if (record == records_.end()) return std::unexpected(StorageError::not_found());
    return VersionTag{.words = {record->second.back().stamp}};
}

Task<Result<std::vector<std::uint8_t>>> MemoryStore::get(std::string_view key) {
    co_return read(BlobStoreOperation::Get, key, std::nullopt);
}

Task<Result<void>> MemoryStore::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    co_return append(BlobStoreOperation::Put, key, bytes);
}

Task<Result<void>> MemoryStore::put_checkpoint(std::string_view key,
                                               std::span<const std::uint8_t> bytes) {
    co_return append(BlobStoreOperation::PutCheckpoint, key, bytes);
}

Task<Result<void>> MemoryStore::remove(std::string_view key) {
    co_return erase(BlobStoreOperation::Remove, key);
}

Task<Result<void>> MemoryStore::remove_prefix(std::string_view prefix) {
    co_return erase(BlobStoreOperation::RemovePrefix, prefix);
}

Task<Result<void>> MemoryStore::remove_prefix_secure(std::string_view prefix) {
    co_return erase(BlobStoreOperation::RemovePrefixSecure, prefix);
}

Task<Result<std::vector<std::uint64_t>>> MemoryStore::history(std::string_view key) {
    co_return stamps(key);
}

Task<Result<std::vector<std::uint8_t>>> MemoryStore::get_at(std::string_view key,
                                                            std::uint64_t stamp) {
    co_return read(BlobStoreOperation::GetAt, key, stamp);
}

Task<Result<std::optional<VersionTag>>> MemoryStore::version_tag(std::string_view key) {
    co_return newest_tag(key);
}

void MemoryStore::fail(BlobStoreOperation op, StorageError error) {
    const std::scoped_lock lock(mutex_);
    failures_[index_of(op)] = std::move(error);
}

void MemoryStore::heal(BlobStoreOperation op) {
    const std::scoped_lock lock(mutex_);
    failures_[index_of(op)].reset();
}

std::uint64_t MemoryStore::calls(BlobStoreOperation op) const {
    const std::scoped_lock lock(mutex_);
    return calls_[index_of(op)];
}

std::vector<StoredVersion> MemoryStore::versions(std::string_view key) const {
    const std::scoped_lock lock(mutex_);
    const auto record = records_.find(key);
    if (record == records_.end()) return {};
    return record->second;
}

}  // namespace velmora::storage
