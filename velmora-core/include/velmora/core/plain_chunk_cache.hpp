#pragma once
// PlainChunkCache: an open disk's in-memory cache of chunk plaintexts, so a chunk read again
// and again is fetched and opened once. Least recently used entries go first once the cached
// bytes pass the budget; a plaintext larger than the whole budget is never kept. Every
// plaintext that leaves the cache (replaced, evicted, removed, or with the cache) is
// overwritten with zeros before its memory is released.
//
// Threads: any thread may call any operation; one mutex of its own guards the entries and the
// counters, so read plans use the cache outside the disk's lock. Shared as
// std::shared_ptr<PlainChunkCache>.

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>
#include <velmora/types/identifiers.hpp>

namespace velmora::core {

inline constexpr std::uint64_t kPlainCacheBytes = 268435456;  // 256 MiB

struct PlainCacheStats {
    std::uint64_t entries = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t max_bytes = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;

    bool operator==(const PlainCacheStats&) const = default;
};

class PlainChunkCache {
  public:
    explicit PlainChunkCache(std::uint64_t max_bytes = kPlainCacheBytes) : max_bytes_(max_bytes) {}
    ~PlainChunkCache();

    PlainChunkCache(const PlainChunkCache&) = delete;
    PlainChunkCache& operator=(const PlainChunkCache&) = delete;

    // A copy of the plaintext, which becomes the most recently used; none on a miss.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(const Hash& chunk_id);
    // Keeps a copy as the most recently used, replacing an older one of the same chunk, then
    // evicts the least recently used while the budget is exceeded.
    void put(const Hash& chunk_id, std::span<const std::uint8_t> plaintext);
    void remove(const Hash& chunk_id);

    [[nodiscard]] PlainCacheStats stats() const;

  private:
    struct Entry {
        Hash id;
        std::vector<std::uint8_t> bytes;
    };
    using Recency = std::list<Entry>;  // most recently used first

    // Wipes and drops one entry. Caller holds mutex_.
    void erase(Recency::iterator entry);

    mutable std::mutex mutex_;
    Recency recency_;                                    // guarded by mutex_
    std::unordered_map<Hash, Recency::iterator> by_id_;  // guarded by mutex_
    std::uint64_t used_bytes_ = 0;                       // guarded by mutex_
    std::uint64_t hits_ = 0;                             // guarded by mutex_
    std::uint64_t misses_ = 0;                           // guarded by mutex_
    const std::uint64_t max_bytes_;
};

}  // namespace velmora::core
