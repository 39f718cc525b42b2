/*
 * Checks an in-memory cache that hands out shared chunk plaintexts by id, bounded by a byte budget
 * and evicting the least recently used first. The first tests drive put, get and remove directly
 * and read the outcome from stats(). The next group sends several coroutines on one io_context
 * through get_or_load, where those asking for a chunk already being loaded wait for that load. The
 * last group loads on behalf of numbered sequential readers and checks that a reader past its
 * share loses its own oldest chunks, not those of others.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <vector>
#include <velmora/state/plain_chunk_cache.hpp>
#include <velmora/state/plaintext_buffers.hpp>
#include <velmora/types/run_on_this_thread.hpp>

namespace velmora::state::plain_chunk_cache_test {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

// Writes n into the first four bytes, lowest byte first, so different numbers give different ids:
// 300 becomes 2c 01 00 00.
Hash chunk_id(std::uint32_t n) {
    Hash id;
    for (std::size_t i = 0; i < 4; ++i) id.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return id;
}

SharedPlaintext plaintext(std::size_t size, std::uint8_t fill) {
    return SharedPlaintext(ByteBuffer(size, fill));
}

TEST(PlainChunkCacheTest, AHitSharesThePlaintextAndCountsBothWays) {
    PlainChunkCache cache;
    const SharedPlaintext kept = plaintext(10, 7);
    cache.put(chunk_id(1), kept);
    const auto hit = cache.get(chunk_id(1));
    EXPECT_EQ(hit, plaintext(10, 7));
    EXPECT_EQ(hit->bytes().data(), kept.bytes().data());  // the one buffer, not a copy
    EXPECT_EQ(cache.get(chunk_id(2)), std::nullopt);
    EXPECT_EQ(cache.stats(), (PlainCacheStats{.entries = 1,
                                              .used_bytes = 10,
                                              .max_bytes = kPlainCacheBytes,
                                              .hits = 1,
                                              .misses = 1}));
}

TEST(PlainChunkCacheTest, ReplacingAndRemovingKeepTheByteCountExact) {
    PlainChunkCache cache(100);
    cache.put(chunk_id(1), plaintext(40, 1));
    // Replacing has to take off the old 40 bytes before adding the new 30; a count that only added
    // would read 70.
    cache.put(chunk_id(1), plaintext(30, 2));
    EXPECT_EQ(cache.get(chunk_id(1)), plaintext(30, 2));
    EXPECT_EQ(cache.stats().used_bytes, 30u);
    cache.remove(chunk_id(1));
    // Chunk 9 was never put, and removing it must leave the counts alone.
    cache.remove(chunk_id(9));
    EXPECT_EQ(cache.stats().used_bytes, 0u);
    EXPECT_EQ(cache.stats().entries, 0u);
}

TEST(PlainChunkCacheTest, APlaintextHeldPastTheStartOfItsBufferCountsOnlyWhatItHolds) {
    PlainChunkCache cache(100);
    // The buffer has four bytes but is held from offset 1, so three of them count.
    cache.put(chunk_id(1), SharedPlaintext(ByteBuffer{9, 1, 2, 3}, 1));
    const std::vector<std::uint8_t> held{1, 2, 3};
    EXPECT_TRUE(cache.get(chunk_id(1)) == std::span<const std::uint8_t>(held));
    EXPECT_EQ(cache.stats().used_bytes, 3u);
}

// The buffers the cache let go of wait, unwiped, for the next opening; its end frees them.
TEST(PlainChunkCacheTest, TheCachesEndLeavesNoPlaintextBufferKept) {
    // Large enough for the buffer to be kept once released. The cache's budget equals one such
    // buffer, so the second put must evict the first.
    constexpr std::size_t kLarge = kSmallestKeptBuffer * 2;
    {
        PlainChunkCache cache(kLarge);
        cache.put(chunk_id(1), plaintext(kLarge, 1));
        cache.put(chunk_id(2), plaintext(kLarge, 2));  // the first goes, to be opened into again
        EXPECT_GE(plaintext_buffers().kept_bytes(), kLarge);
    }
    EXPECT_EQ(plaintext_buffers().kept_bytes(), 0u);
}

TEST(PlainChunkCacheTest, APlaintextLargerThanTheBudgetIsNeverKept) {
    PlainChunkCache cache(100);
    cache.put(chunk_id(1), plaintext(60, 1));
    // One byte over the budget. It has to be refused before any room is made, or chunk 1 would be
    // evicted for an entry that cannot fit anyway.
    cache.put(chunk_id(2), plaintext(101, 2));
    EXPECT_EQ(cache.get(chunk_id(2)), std::nullopt);
    EXPECT_EQ(cache.get(chunk_id(1)), plaintext(60, 1));
}

TEST(PlainChunkCacheTest, EvictsTheLeastRecentlyUsedFirst) {
    // A small budget: the eviction rule does not depend on it, and wiping 300 MiB of evicted
    // plaintexts takes half a minute under the sanitizers.
    constexpr std::size_t kEntry = 1024;
    PlainChunkCache cache(256 * kEntry);
    // Of 300 entries 256 fit, so the first 44 are evicted: number 43 is the last to go and 44 the
    // oldest left.
    for (std::uint32_t n = 0; n < 300; ++n) cache.put(chunk_id(n), plaintext(kEntry, 1));
    EXPECT_EQ(cache.stats().entries, 256u);
    EXPECT_EQ(cache.stats().used_bytes, 256 * kEntry);
    EXPECT_EQ(cache.get(chunk_id(43)), std::nullopt);
    EXPECT_TRUE(cache.get(chunk_id(44)));

    // 44 was just read, so the next put evicts 45 rather than it.
    cache.put(chunk_id(300), plaintext(kEntry, 1));
    EXPECT_TRUE(cache.get(chunk_id(44)));
    EXPECT_EQ(cache.get(chunk_id(45)), std::nullopt);
}

TEST(PlainChunkCacheTest, APlaintextLetGoWhileAReadHoldsItKeepsItsBytes) {
    PlainChunkCache cache(100);
    cache.put(chunk_id(1), plaintext(60, 1));
    // The reader's share in the buffer must outlast the cache's own: eviction may not hand the
    // memory on for reuse while held still points to it.
    const auto held = cache.get(chunk_id(1));
    cache.put(chunk_id(2), plaintext(60, 2));  // evicts 1
    cache.put(chunk_id(3), plaintext(60, 3));  // evicts 2
    cache.remove(chunk_id(3));
    EXPECT_EQ(cache.get(chunk_id(1)), std::nullopt);
    EXPECT_EQ(held, plaintext(60, 1));
}

// Suspends only the calling coroutine, not the thread, so the other tasks on the same io_context
// go on meanwhile.
Task<void> pause(std::chrono::milliseconds duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// Loads of one chunk asked for by several tasks at once, each load taking `duration`.
class PlainChunkLoadsTest : public ::testing::Test {
  protected:
    // A load that waits, then gives `result`; counted.
    ChunkLoader loader(ChunkLoad result, std::chrono::milliseconds duration = 20ms) {
        return [this, result, duration]() -> Task<ChunkLoad> {
            // Counted before the wait, so a load that is cancelled halfway is counted too.
            ++loads_;
            co_await pause(duration);
            co_return result;
        };
    }

    // Asks for chunk 1 after `delay`, keeping what comes back in `results_`.
    void ask(ChunkLoader load, std::chrono::milliseconds delay = 0ms) {
        boost::asio::co_spawn(
            io_,
            [this, load, delay]() -> Task<void> {
                co_await pause(delay);
                // A lambda coroutine reads its captures from the lambda object. co_spawn holds
                // that object until the coroutine finishes, which keeps load alive across this
                // await.
                results_.push_back(co_await cache_.get_or_load(chunk_id(1), load));
            },
            boost::asio::detached);
    }

    boost::asio::io_context io_;
    PlainChunkCache cache_;
    int loads_ = 0;
    std::vector<ChunkLoad> results_;
};

TEST_F(PlainChunkLoadsTest, AskersOfALoadingChunkShareItsOneLoad) {
    const SharedPlaintext loaded = plaintext(10, 4);
    // The askers come at 0, 5 and 10 ms and the first load takes 20 ms, so the second and third
    // find it still under way.
    for (int i = 0; i < 3; ++i) ask(loader(loaded), i * 5ms);
    io_.run();
    EXPECT_EQ(loads_, 1);
    ASSERT_EQ(results_.size(), 3u);
    for (const ChunkLoad& result : results_) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->bytes().data(), loaded.bytes().data());
    }
    // Only the asker that started the load counts as a miss; those who joined it count as hits.
    // The counts are read before the get below, which would add another hit.
    EXPECT_EQ(cache_.stats().misses, 1u);
    EXPECT_EQ(cache_.stats().hits, 2u);
    EXPECT_EQ(cache_.get(chunk_id(1)), loaded);
}

TEST_F(PlainChunkLoadsTest, AFailedLoadReachesItsWaitersAndIsNotKept) {
    const ChunkLoad missing = std::unexpected(CoreError(CoreError::Kind::ChunkMissing));
    ask(loader(missing));
    ask(loader(missing), 5ms);
    io_.run();
    EXPECT_EQ(loads_, 1);
    // The second asker gets the first one's error without a load of its own, which is why loads_
    // stays at 1.
    EXPECT_EQ(results_, (std::vector<ChunkLoad>{missing, missing}));
    EXPECT_EQ(cache_.stats().entries, 0u);

    // Asked again, the chunk is loaded again.
    io_.restart();
    ask(loader(plaintext(3, 1)));
    // Running out of work left the io_context stopped; without the restart() above, this run()
    // would return at once and load nothing.
    io_.run();
    EXPECT_EQ(loads_, 2);
    EXPECT_EQ(results_.back(), plaintext(3, 1));
}

TEST_F(PlainChunkLoadsTest, ALoadCutOffByCancellationLeavesItsWaiterToLoad) {
    // The first asker gives up after 10 ms, while its load would take a second.
    boost::asio::co_spawn(
        io_,
        [this]() -> Task<void> {
            (void)co_await (cache_.get_or_load(chunk_id(1), loader(plaintext(5, 1), 1000ms)) ||
                            pause(10ms));
        },
        boost::asio::detached);
    // Joins the first load at 2 ms. At 10 ms the pause wins the || and the load is cancelled, so
    // this waiter must start its own loader rather than hang or receive the cancellation.
    ask(loader(plaintext(5, 2)), 2ms);
    io_.run();
    EXPECT_EQ(loads_, 2);
    // Only ask() stores results, so the one entry is the waiter's. Its fill byte 2, not 1, shows
    // that its own load was the one kept.
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0], plaintext(5, 2));
    EXPECT_EQ(cache_.get(chunk_id(1)), plaintext(5, 2));
}

// A budget of 100 bytes, of which a sequential reader's chunks hold at most 30.
class SequentialReaderShareTest : public ::testing::Test {
  protected:
    // Chunk n loaded for `reader`, `size` bytes long.
    void load(SequentialReader reader, std::uint32_t n, std::size_t size = 10) {
        const ChunkLoader loader = [size]() -> Task<ChunkLoad> { co_return plaintext(size, 1); };
        // A failed ASSERT in a helper ends only the helper, so the calling test goes on to its own
        // checks.
        ASSERT_TRUE(run_on_this_thread(cache_.get_or_load(chunk_id(n), loader, reader)));
    }

    // Asks through get(), so asking also makes the chunk the most recently used one.
    [[nodiscard]] bool kept(std::uint32_t n) { return cache_.get(chunk_id(n)).has_value(); }

    PlainChunkCache cache_{100, 30};
};

TEST_F(SequentialReaderShareTest, AReaderPastItsSharePushesOutItsOwnOldestChunks) {
    cache_.put(chunk_id(100), plaintext(10, 1));
    load(kNoSequentialReader, 101);
    // At 10 bytes each, three chunks fill the share of 30: loading 4 pushes out 1, and loading 5
    // pushes out 2. The total stays well under 100, so the cache's own budget evicts nothing, and
    // chunks 100 and 101, though older, belong to no reader.
    for (std::uint32_t n = 1; n <= 5; ++n) load(1, n);
    EXPECT_FALSE(kept(1));
    EXPECT_FALSE(kept(2));
    for (const std::uint32_t n : {3u, 4u, 5u, 100u, 101u}) EXPECT_TRUE(kept(n)) << n;
    EXPECT_EQ(cache_.stats().used_bytes, 50u);
}

TEST_F(SequentialReaderShareTest, EachReaderHasAShareOfItsOwn) {
    for (std::uint32_t n = 1; n <= 3; ++n) {
        load(1, n);
        load(2, 10 + n);
    }
    // Both readers hold exactly 30 bytes, which is still within the share.
    EXPECT_EQ(cache_.stats().entries, 6u);
    // Takes reader 2 to 40 bytes, so its oldest chunk, 11, goes. Chunk 1 is older still but counts
    // in reader 1's share.
    load(2, 14);
    EXPECT_TRUE(kept(1));
    EXPECT_FALSE(kept(11));
}

TEST_F(SequentialReaderShareTest, ChunksGoneAnotherWayNoLongerCountInTheShare) {
    for (std::uint32_t n = 1; n <= 3; ++n) load(1, n);
    cache_.remove(chunk_id(1));
    cache_.put(chunk_id(2), plaintext(10, 2));  // kept again, as no reader's
    // Reader 1 is now charged for chunk 3 alone, so 4 and 5 bring it just to 30 bytes and nothing
    // is pushed out.
    load(1, 4);
    load(1, 5);
    // Reader 1 holds chunks 3, 4 and 5.
    for (const std::uint32_t n : {2u, 3u, 4u, 5u}) EXPECT_TRUE(kept(n)) << n;
    // A fourth chunk for reader 1: its own oldest, 3, goes, while 2 stays because the later put
    // took it out of the share.
    load(1, 6);
    EXPECT_FALSE(kept(3));
    EXPECT_TRUE(kept(2));
}

TEST_F(SequentialReaderShareTest, AChunkLargerThanTheShareIsKeptUntilTheReadersNext) {
    // 40 bytes are over the share of 30 but within the budget of 100. The share is not enforced
    // against the chunk just loaded, or the reader would lose it at once; the next load pushes it
    // out.
    load(1, 1, 40);
    EXPECT_TRUE(kept(1));
    load(1, 2);
    EXPECT_FALSE(kept(1));
    EXPECT_TRUE(kept(2));
}

}  // namespace
}  // namespace velmora::state::plain_chunk_cache_test
