#include <string.h>

#include <velmora/core/plain_chunk_cache.hpp>

namespace velmora::core {

namespace {

void wipe_plaintext(std::vector<std::uint8_t>& bytes) {
    ::explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace

PlainChunkCache::~PlainChunkCache() {
    for (Entry& entry : recency_) wipe_plaintext(entry.bytes);
}

std::optional<std::vector<std::uint8_t>> PlainChunkCache::get(const Hash& chunk_id) {
    const std::lock_guard lock(mutex_);
    const auto found = by_id_.find(chunk_id);
    if (found == by_id_.end()) {
        ++misses_;
        return std::nullopt;
    }
    ++hits_;
    recency_.splice(recency_.begin(), recency_, found->second);
    return found->second->bytes;
}

void PlainChunkCache::put(const Hash& chunk_id, std::span<const std::uint8_t> plaintext) {
    if (plaintext.size() > max_bytes_) return;
    const std::lock_guard lock(mutex_);
    if (const auto found = by_id_.find(chunk_id); found != by_id_.end()) erase(found->second);
    recency_.push_front(Entry{chunk_id, {plaintext.begin(), plaintext.end()}});
    by_id_.emplace(chunk_id, recency_.begin());
    used_bytes_ += plaintext.size();
    while (used_bytes_ > max_bytes_) erase(std::prev(recency_.end()));
}

void PlainChunkCache::remove(const Hash& chunk_id) {
    const std::lock_guard lock(mutex_);
    if (const auto found = by_id_.find(chunk_id); found != by_id_.end()) erase(found->second);
}

PlainCacheStats PlainChunkCache::stats() const {
    const std::lock_guard lock(mutex_);
    return {.entries = recency_.size(),
            .used_bytes = used_bytes_,
            .max_bytes = max_bytes_,
            .hits = hits_,
            .misses = misses_};
}

void PlainChunkCache::erase(Recency::iterator entry) {
    used_bytes_ -= entry->bytes.size();
    wipe_plaintext(entry->bytes);
    by_id_.erase(entry->id);
    recency_.erase(entry);
}

}  // namespace velmora::core
