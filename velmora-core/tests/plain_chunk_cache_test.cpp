#include <gtest/gtest.h>

#include <cstdint>
#include <vector>
#include <velmora/core/plain_chunk_cache.hpp>

namespace velmora::core {
namespace {

Hash chunk_id(std::uint32_t n) {
    Hash id;
    for (std::size_t i = 0; i < 4; ++i) id.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return id;
}

std::vector<std::uint8_t> plaintext(std::size_t size, std::uint8_t fill) {
    return std::vector<std::uint8_t>(size, fill);
}

TEST(PlainChunkCacheTest, AHitReturnsACopyAndCountsBothWays) {
    PlainChunkCache cache;
    cache.put(chunk_id(1), plaintext(10, 7));
    EXPECT_EQ(cache.get(chunk_id(1)), plaintext(10, 7));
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
    cache.put(chunk_id(1), plaintext(30, 2));
    EXPECT_EQ(cache.get(chunk_id(1)), plaintext(30, 2));
    EXPECT_EQ(cache.stats().used_bytes, 30u);
    cache.remove(chunk_id(1));
    cache.remove(chunk_id(9));
    EXPECT_EQ(cache.stats().used_bytes, 0u);
    EXPECT_EQ(cache.stats().entries, 0u);
}

TEST(PlainChunkCacheTest, APlaintextLargerThanTheBudgetIsNeverKept) {
    PlainChunkCache cache(100);
    cache.put(chunk_id(1), plaintext(60, 1));
    cache.put(chunk_id(2), plaintext(101, 2));
    EXPECT_EQ(cache.get(chunk_id(2)), std::nullopt);
    EXPECT_EQ(cache.get(chunk_id(1)), plaintext(60, 1));
}

TEST(PlainChunkCacheTest, EvictsTheLeastRecentlyUsedFirst) {
    // A small budget: the eviction rule does not depend on it, and wiping 300 MiB of evicted
    // plaintexts takes half a minute under the sanitizers.
    constexpr std::size_t kEntry = 1024;
    PlainChunkCache cache(256 * kEntry);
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

}  // namespace
}  // namespace velmora::core
