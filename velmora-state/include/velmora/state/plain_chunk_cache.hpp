#pragma once
// PlainChunkCache: an open disk's in-memory cache of chunk plaintexts, so a chunk read again
// and again is fetched and opened once, and of the loads of chunks in flight, so a chunk
// asked for while it loads (a read meeting its own read-ahead, two readers of one file) is
// loaded once and every asker gets that one result.
//
// Plaintexts are shared buffers (shared_plaintext.hpp): a hit hands out the cached buffer
// itself, never a copy. Least recently used entries go first once the cached bytes pass the
// budget; a plaintext larger than the whole budget is never kept. A buffer the cache lets go
// of (replaced, evicted, removed, or with the cache) is wiped once no read holds it any more.
//
// Threads: any thread may call any operation; one mutex of its own guards the entries, the
// loads in flight and the counters, so read plans use the cache outside the disk's lock.
// Shared as std::shared_ptr<PlainChunkCache>; it must outlive the loads run through it.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/shared_plaintext.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::state {

inline constexpr std::uint64_t kPlainCacheBytes = 268435456;  // 256 MiB

using ChunkLoad = std::expected<SharedPlaintext, CoreError>;
using ChunkLoader = std::function<Task<ChunkLoad>()>;

struct PlainCacheStats {
    std::uint64_t entries = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t max_bytes = 0;
    std::uint64_t hits = 0;    // found cached, or joined a load in flight
    std::uint64_t misses = 0;  // loaded

    bool operator==(const PlainCacheStats&) const = default;
};

class PlainChunkCache {
  public:
    explicit PlainChunkCache(std::uint64_t max_bytes = kPlainCacheBytes);
    ~PlainChunkCache();

    PlainChunkCache(const PlainChunkCache&) = delete;
    PlainChunkCache& operator=(const PlainChunkCache&) = delete;

    // The cached plaintext, which becomes the most recently used; none on a miss.
    [[nodiscard]] std::optional<SharedPlaintext> get(const Hash& chunk_id);
    // Keeps the plaintext as the most recently used, replacing an older one of the same chunk,
    // then evicts the least recently used while the budget is exceeded.
    void put(const Hash& chunk_id, SharedPlaintext plaintext);
    void remove(const Hash& chunk_id);

    // The chunk's plaintext: the cached one; else the result of the load of it in flight,
    // waited for; else the result of `load`, run here and awaited meanwhile by whoever asks
    // for the chunk, and kept when it succeeds. A failed load's error reaches its waiters as
    // well; a load cut off by cancellation leaves them to load the chunk themselves.
    [[nodiscard]] Task<ChunkLoad> get_or_load(Hash chunk_id, ChunkLoader load);

    [[nodiscard]] PlainCacheStats stats() const;

  private:
    struct Entry {
        Hash id;
        SharedPlaintext plaintext;
    };
    using Recency = std::list<Entry>;  // most recently used first
    struct Loading;
    struct Claim;

    // Caller holds mutex_. The plaintexts the cache lets go of are handed back, so that the
    // caller releases them, and with the last holder wipes them, after the lock.
    std::optional<SharedPlaintext> find_cached(const Hash& chunk_id);
    [[nodiscard]] std::vector<SharedPlaintext> keep(const Hash& chunk_id,
                                                    SharedPlaintext plaintext);
    [[nodiscard]] SharedPlaintext erase(Recency::iterator entry);

    // The cached plaintext, else the load in flight to wait for, else a new one to run.
    Claim claim(const Hash& chunk_id, const boost::asio::any_io_executor& executor);
    Task<ChunkLoad> run_load(Hash chunk_id, std::shared_ptr<Loading> loading, ChunkLoader load);
    // The result of a load run by another task; none when it was cut off.
    static Task<std::optional<ChunkLoad>> wait_for_end(std::shared_ptr<Loading> loading);
    // Ends a load: its result (none when it was cut off) kept, handed to its waiters.
    void finish(const Hash& chunk_id, Loading& loading, std::optional<ChunkLoad> result);

    mutable std::mutex mutex_;
    Recency recency_;                                             // guarded by mutex_
    std::unordered_map<Hash, Recency::iterator> by_id_;           // guarded by mutex_
    std::unordered_map<Hash, std::shared_ptr<Loading>> loading_;  // guarded by mutex_
    std::uint64_t used_bytes_ = 0;                                // guarded by mutex_
    std::uint64_t hits_ = 0;                                      // guarded by mutex_
    std::uint64_t misses_ = 0;                                    // guarded by mutex_
    const std::uint64_t max_bytes_;
};

}  // namespace velmora::state
