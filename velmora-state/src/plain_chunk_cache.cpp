/*
 * Caches decrypted chunks up to a byte limit and lets concurrent requests for one chunk share a
 * single load. get_or_load claims the chunk under the mutex and then returns the cached bytes,
 * waits for a running load or runs the load itself; finish stores the outcome and wakes the
 * waiters. Entries sit in recency_, most recently used first, with by_id_ pointing into it, and
 * shares_ limits what each sequential reader may occupy. find_cached, keep, hold_to_share,
 * still_kept and erase do not lock, so their callers must hold mutex_.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <velmora/state/plain_chunk_cache.hpp>
#include <velmora/state/plaintext_buffers.hpp>

namespace velmora::state {

// One load in flight. Its channel carries no message: it is closed when the load ends, which
// wakes every waiter at once.
struct PlainChunkCache::Loading {
    explicit Loading(const boost::asio::any_io_executor& executor) : ended(executor, 0) {}

    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> ended;
    std::optional<ChunkLoad> result;  // set before `ended` closes; none for a load cut off
};

// Outcome of claim: either `cached` is set or `loading` is, not both.
struct PlainChunkCache::Claim {
    std::optional<SharedPlaintext> cached;
    std::shared_ptr<Loading> loading;
    bool runs_load = false;  // the caller runs `loading`, others wait for it
};

PlainChunkCache::PlainChunkCache(std::uint64_t max_bytes, std::uint64_t reader_share)
    : max_bytes_(max_bytes), reader_share_(reader_share) {}

// Order matters: dropping the entries first hands buffers no one else shares back to the pool, and
// free_kept then empties the pool.
PlainChunkCache::~PlainChunkCache() {
    by_id_.clear();
    recency_.clear();
    plaintext_buffers().free_kept();
}

std::optional<SharedPlaintext> PlainChunkCache::get(const Hash& chunk_id) {
    const std::lock_guard lock(mutex_);
    auto cached = find_cached(chunk_id);
    ++(cached ? hits_ : misses_);
    return cached;
}

void PlainChunkCache::put(const Hash& chunk_id, SharedPlaintext plaintext) {
    std::vector<SharedPlaintext> let_go;  // given back once the lock is released
    const std::lock_guard lock(mutex_);
    let_go = keep(chunk_id, std::move(plaintext));
}

void PlainChunkCache::remove(const Hash& chunk_id) {
    // Declared before the lock, so it is destroyed after the unlock; dropping the last copy gives
    // the buffer to the pool, which takes a lock of its own.
    SharedPlaintext let_go;
    const std::lock_guard lock(mutex_);
    if (const auto found = by_id_.find(chunk_id); found != by_id_.end()) {
        let_go = erase(found->second);
    }
}

// Loops because a load can be cut off without a result. Its waiters then claim again: the first
// finds neither entry nor load and runs its own loader, the others wait for that one. A load that
// ended with an error does have a result, and the waiters receive that error.
Task<ChunkLoad> PlainChunkCache::get_or_load(Hash chunk_id, ChunkLoader load,
                                             SequentialReader reader) {
    for (;;) {
        Claim claimed = claim(chunk_id, co_await boost::asio::this_coro::executor);
        if (claimed.cached) co_return std::move(*claimed.cached);
        if (claimed.runs_load) {
            co_return co_await run_load(chunk_id, std::move(claimed.loading), std::move(load),
                                        reader);
        }
        if (auto result = co_await wait_for_end(std::move(claimed.loading))) {
            co_return std::move(*result);
        }
    }
}

PlainCacheStats PlainChunkCache::stats() const {
    const std::lock_guard lock(mutex_);
    return {.entries = recency_.size(),
            .used_bytes = used_bytes_,
            .max_bytes = max_bytes_,
            .hits = hits_,
            .misses = misses_};
}

std::optional<SharedPlaintext> PlainChunkCache::find_cached(const Hash& chunk_id) {
    const auto found = by_id_.find(chunk_id);
    if (found == by_id_.end()) return std::nullopt;
    // Splicing moves the entry to the front without invalidating the iterators held in by_id_.
    recency_.splice(recency_.begin(), recency_, found->second);
    return found->second->plaintext;
}

// Stores the plaintext as the newest entry and returns what had to go, for the caller to drop
// after unlocking. A plaintext larger than the whole cache is not stored. Any older entry for the
// same id is erased first, so its bytes are not counted twice and its reader's share is settled
// before shares_ is touched below.
std::vector<SharedPlaintext> PlainChunkCache::keep(const Hash& chunk_id, SharedPlaintext plaintext,
                                                   SequentialReader reader) {
    std::vector<SharedPlaintext> let_go;
    if (plaintext.size() > max_bytes_) return let_go;
    if (const auto found = by_id_.find(chunk_id); found != by_id_.end()) {
        let_go.push_back(erase(found->second));
    }
    const std::uint64_t size = plaintext.size();
    used_bytes_ += size;
    recency_.push_front(Entry{chunk_id, std::move(plaintext), reader, ++keepings_});
    by_id_.emplace(chunk_id, recency_.begin());
    if (reader != kNoSequentialReader) {
        ReaderShare& share = shares_[reader];
        share.bytes += size;
        ++share.entries;
        share.kept.emplace_back(chunk_id, keepings_);
        hold_to_share(reader, let_go);
    }
    while (used_bytes_ > max_bytes_) let_go.push_back(erase(std::prev(recency_.end())));
    return let_go;
}

// Drops the reader's oldest keepings until its share fits. With a share of 100 and chunks of 40
// bytes, the third brings it to 120, so the first goes and 80 remain. The newest keeping always
// stays, even if it exceeds the share alone, so the share is not erased while this reference to it
// is in use.
void PlainChunkCache::hold_to_share(SequentialReader reader, std::vector<SharedPlaintext>& let_go) {
    ReaderShare& share = shares_.at(reader);
    // Keepings that went another way since are dropped as they come to the front.
    while (share.kept.size() > 1 &&
           (share.bytes > reader_share_ || !still_kept(share.kept.front()))) {
        if (still_kept(share.kept.front())) {
            let_go.push_back(erase(by_id_.at(share.kept.front().first)));
        }
        share.kept.pop_front();
    }
}

// An id alone is not enough: the chunk may have been evicted and kept again since, perhaps for
// another reader. The keeping number tells the two apart.
bool PlainChunkCache::still_kept(const Keeping& keeping) const {
    const auto found = by_id_.find(keeping.first);
    return found != by_id_.end() && found->second->kept_as == keeping.second;
}

SharedPlaintext PlainChunkCache::erase(Recency::iterator entry) {
    used_bytes_ -= entry->plaintext.size();
    // Settles the reader's share too, and removes the share with its queue of keepings once its
    // last entry is gone.
    if (entry->reader != kNoSequentialReader) {
        const auto share = shares_.find(entry->reader);
        share->second.bytes -= entry->plaintext.size();
        if (--share->second.entries == 0) shares_.erase(share);
    }
    by_id_.erase(entry->id);
    SharedPlaintext plaintext = std::move(entry->plaintext);
    recency_.erase(entry);
    return plaintext;
}

// Cancelling the waiter throws operation_aborted, as any other wait of a cancelled task does.
Task<std::optional<ChunkLoad>> PlainChunkCache::wait_for_end(std::shared_ptr<Loading> loading) {
    const auto [error] =
        co_await loading->ended.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    // Nothing is ever sent on the channel, so an ended load shows up as channel_closed. A waiter
    // that arrives after the close gets the same error at once.
    if (error != boost::asio::experimental::error::channel_closed) {
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    co_return loading->result;
}

PlainChunkCache::Claim PlainChunkCache::claim(const Hash& chunk_id,
                                              const boost::asio::any_io_executor& executor) {
    const std::lock_guard lock(mutex_);
    if (auto cached = find_cached(chunk_id)) {
        ++hits_;
        return Claim{.cached = std::move(cached), .loading = nullptr};
    }
    if (const auto running = loading_.find(chunk_id); running != loading_.end()) {
        // Joining a running load counts as a hit, since it causes no load of its own.
        ++hits_;
        return Claim{.cached = std::nullopt, .loading = running->second};
    }
    ++misses_;
    auto loading = std::make_shared<Loading>(executor);
    loading_.emplace(chunk_id, loading);
    return Claim{.cached = std::nullopt, .loading = std::move(loading), .runs_load = true};
}

Task<ChunkLoad> PlainChunkCache::run_load(Hash chunk_id, std::shared_ptr<Loading> loading,
                                          ChunkLoader load, SequentialReader reader) {
    // However the load ends, even by cancellation, its waiters must wake.
    struct Ending {
        PlainChunkCache& cache;
        const Hash& chunk_id;
        Loading& loading;
        SequentialReader reader;
        std::optional<ChunkLoad> result;
        ~Ending() { cache.finish(chunk_id, loading, std::move(result), reader); }
    } ending{*this, chunk_id, *loading, reader, std::nullopt};
    ChunkLoad result = co_await load();
    // Set only once the loader has returned. If it throws or is cancelled, `ending` is destroyed
    // with no result and the waiters try again.
    ending.result = result;
    co_return result;
}

void PlainChunkCache::finish(const Hash& chunk_id, Loading& loading,
                             std::optional<ChunkLoad> result, SequentialReader reader) {
    {
        std::vector<SharedPlaintext> let_go;  // given back once the lock is released
        const std::lock_guard lock(mutex_);
        // Only a successful load is cached. Storing it and removing the running load happen under
        // one lock, so a new claim finds one or the other and does not start a second load in
        // between.
        if (result && *result) let_go = keep(chunk_id, **result, reader);
        loading.result = std::move(result);
        loading_.erase(chunk_id);
    }
    // Comes after the result is set, because waiters read it without the lock as soon as they
    // wake.
    loading.ended.close();
}

}  // namespace velmora::state
