/*
 * Compares what an open sees of a file with what the previous open saw, under one mutex. A write
 * calls forget, which makes the next open count as changed.
 */
#include "page_cache_keeping.hpp"

namespace velmora::winfsp::detail {

bool PageCacheKeeping::unchanged_since_last_open(const FileInfo& info) {
    if (info.index_number == 0) return false;
    const Seen seen{.file_size = info.file_size,
                    .last_write_time = info.last_write_time,
                    .change_time = info.change_time};
    const std::lock_guard lock(mutex_);
    const auto found = last_open_.find(info.index_number);
    if (found != last_open_.end()) {
        const bool unchanged = found->second == seen;
        // The new state is stored even when it differs, so the next open is compared with this
        // one.
        found->second = seen;
        return unchanged;
    }
    // Only a file not yet remembered can trigger the clearing; the map then restarts with that
    // file alone.
    if (last_open_.size() == kRememberedFiles) last_open_.clear();
    last_open_.emplace(info.index_number, seen);
    return false;
}

void PageCacheKeeping::forget(std::uint64_t index_number) {
    const std::lock_guard lock(mutex_);
    last_open_.erase(index_number);
}

}  // namespace velmora::winfsp::detail
