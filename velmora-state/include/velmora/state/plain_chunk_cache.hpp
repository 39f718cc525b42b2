#pragma once
// PlainChunkCache: an open disk's in-memory cache of chunk plaintexts, so a chunk read again
// and again is fetched and opened once, and of the loads of chunks in flight, so a chunk
// asked for while it loads (a read meeting its own read-ahead, two readers of one file) is
// loaded once and every asker gets that one result.
//
// Plaintexts are shared buffers (shared_plaintext.hpp): a hit hands out the cached buffer
// itself, never a copy. Least recently used entries go first once the cached bytes pass the
// budget; a plaintext larger than the whole budget is never kept. The chunks loaded for one
// sequential reader (a read-ahead run, named by a number of its own) hold at most the reader's
// share of the budget: past it, the one of them kept longest goes, so that a one-pass read of a
// large file keeps the chunks around where it reads rather than the budget's worth of what it
// has left behind, and the chunks other reads keep stay. A buffer the cache lets go of
// (replaced, evicted, removed) goes to be opened into again once no read holds it any more
// (plaintext_buffers.hpp); the cache's end frees, wiped, the buffers kept so.
//
// Threads: any thread may call any operation; one mutex of its own guards the entries, the
// loads in flight and the counters, so read plans use the cache outside the disk's lock.
// Shared as std::shared_ptr<PlainChunkCache>; it must outlive the loads run through it.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <deque>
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
// Three times the drive's read-ahead window (16 MiB): what a reader has loaded ahead, with
// chunks of the largest size, stays until it is read.
inline constexpr std::uint64_t kSequentialReaderShare = std::uint64_t{48} << 20;

// Names the sequential reader chunks are loaded for; kNoSequentialReader for any other load.
using SequentialReader = std::uint64_t;
inline constexpr SequentialReader kNoSequentialReader = 0;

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
    explicit PlainChunkCache(std::uint64_t max_bytes = kPlainCacheBytes,
                             std::uint64_t reader_share = kSequentialReaderShare);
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
    // for the chunk, and kept when it succeeds, within `reader`'s share when it is one. A failed
    // load's error reaches its waiters as well; a load cut off by cancellation leaves them to
    // load the chunk themselves.
    [[nodiscard]] Task<ChunkLoad> get_or_load(Hash chunk_id, ChunkLoader load,
                                              SequentialReader reader = kNoSequentialReader);

    [[nodiscard]] PlainCacheStats stats() const;

  private:
    struct Entry {
        Hash id;
        SharedPlaintext plaintext;
        SequentialReader reader = kNoSequentialReader;
        std::uint64_t kept_as = 0;  // tells this keeping of the chunk from earlier ones
    };
    using Recency = std::list<Entry>;                // most recently used first
    using Keeping = std::pair<Hash, std::uint64_t>;  // an entry's id and kept_as
    // One sequential reader's entries, while it has any: their bytes, and their keepings in the
    // order they came (some may be gone or replaced since).
    struct ReaderShare {
        std::uint64_t bytes = 0;
        std::size_t entries = 0;
        std::deque<Keeping> kept;
    };
    struct Loading;
    struct Claim;

    // Caller holds mutex_. The plaintexts the cache lets go of are handed back, so that the
    // caller releases them, and with the last holder gives their buffers back, after the lock.
    std::optional<SharedPlaintext> find_cached(const Hash& chunk_id);
    [[nodiscard]] std::vector<SharedPlaintext> keep(const Hash& chunk_id, SharedPlaintext plaintext,
                                                    SequentialReader reader = kNoSequentialReader);
    // Lets the reader's oldest entries go while the reader holds more than its share, the one
    // it kept last aside.
    void hold_to_share(SequentialReader reader, std::vector<SharedPlaintext>& let_go);
    [[nodiscard]] bool still_kept(const Keeping& keeping) const;
    [[nodiscard]] SharedPlaintext erase(Recency::iterator entry);

    // The cached plaintext, else the load in flight to wait for, else a new one to run.
    Claim claim(const Hash& chunk_id, const boost::asio::any_io_executor& executor);
    Task<ChunkLoad> run_load(Hash chunk_id, std::shared_ptr<Loading> loading, ChunkLoader load,
                             SequentialReader reader);
    // The result of a load run by another task; none when it was cut off.
    static Task<std::optional<ChunkLoad>> wait_for_end(std::shared_ptr<Loading> loading);
    // Ends a load: its result (none when it was cut off) kept, handed to its waiters.
    void finish(const Hash& chunk_id, Loading& loading, std::optional<ChunkLoad> result,
                SequentialReader reader);

    mutable std::mutex mutex_;
    Recency recency_;                                             // guarded by mutex_
    std::unordered_map<Hash, Recency::iterator> by_id_;           // guarded by mutex_
    std::unordered_map<Hash, std::shared_ptr<Loading>> loading_;  // guarded by mutex_
    std::unordered_map<SequentialReader, ReaderShare> shares_;    // guarded by mutex_
    std::uint64_t keepings_ = 0;                                  // guarded by mutex_
    std::uint64_t used_bytes_ = 0;                                // guarded by mutex_
    std::uint64_t hits_ = 0;                                      // guarded by mutex_
    std::uint64_t misses_ = 0;                                    // guarded by mutex_
    const std::uint64_t max_bytes_;
    const std::uint64_t reader_share_;
};

}  // namespace velmora::state
