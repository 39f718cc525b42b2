#include "file_id_cache.hpp"

namespace velmora::gdrive {

std::optional<std::string> FileIdCache::find(std::string_view name) const {
    const std::lock_guard lock(mutex_);
    const auto entry = ids_.find(name);
    if (entry == ids_.end()) return std::nullopt;
    return entry->second;
}

void FileIdCache::enter(std::string_view name, std::string_view id) {
    const std::lock_guard lock(mutex_);
    ids_.insert_or_assign(std::string(name), std::string(id));
}

void FileIdCache::enter_page(std::span<const DriveFile> files) {
    const std::lock_guard lock(mutex_);
    for (const DriveFile& file : files) ids_.insert_or_assign(file.name, file.id);
}

void FileIdCache::forget(std::string_view name) {
    const std::lock_guard lock(mutex_);
    const auto entry = ids_.find(name);
    if (entry != ids_.end()) ids_.erase(entry);
}

void FileIdCache::forget_if(std::string_view name, std::string_view id) {
    const std::lock_guard lock(mutex_);
    const auto entry = ids_.find(name);
    if (entry != ids_.end() && entry->second == id) ids_.erase(entry);
}

}  // namespace velmora::gdrive
