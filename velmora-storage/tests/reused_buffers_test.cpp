/*
 * Exercises a pool that lends byte buffers through leases and keeps a buffer when its lease ends.
 * Both tests compare data addresses, so they show that the same memory comes back, not merely
 * memory of the right size. kept_bytes() counts buffers waiting in the pool: a lease that ends
 * raises it, and a take that reuses a buffer lowers it.
 */
#include "reused_buffers.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace velmora::storage::reused_buffers_test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

const std::uint8_t* held_at(const ReusedBuffers::Lease& lease) { return lease.bytes().data(); }

TEST(ReusedBuffersTest, ABufferLetGoOfServesTheNextRequestItHolds) {
    ReusedBuffers pool(8 * kMiB);
    const std::uint8_t* small = nullptr;
    const std::uint8_t* large = nullptr;
    {
        const ReusedBuffers::Lease first = pool.take(kMiB);
        const ReusedBuffers::Lease second = pool.take(3 * kMiB);
        small = held_at(first);
        large = held_at(second);
        EXPECT_EQ(first.bytes().size(), kMiB);
        EXPECT_EQ(pool.kept_bytes(), 0u);
    }
    EXPECT_EQ(pool.kept_bytes(), 4 * kMiB);

    // The smallest kept buffer that holds the request, and only one that does.
    const ReusedBuffers::Lease shorter = pool.take(kMiB - 100);
    EXPECT_EQ(held_at(shorter), small);
    EXPECT_EQ(shorter.bytes().size(), kMiB - 100);
    const ReusedBuffers::Lease longer = pool.take(2 * kMiB);
    EXPECT_EQ(held_at(longer), large);
    // The two earlier leases still hold both old buffers, so this request needs memory of its own.
    const ReusedBuffers::Lease fresh = pool.take(kMiB);
    EXPECT_NE(held_at(fresh), small);
    EXPECT_NE(held_at(fresh), large);
    EXPECT_EQ(pool.kept_bytes(), 0u);
}

TEST(ReusedBuffersTest, PastTheBudgetTheSmallestKeptBuffersAreFreed) {
    ReusedBuffers pool(4 * kMiB);
    std::optional<ReusedBuffers::Lease> leases[] = {pool.take(kMiB), pool.take(2 * kMiB),
                                                    pool.take(3 * kMiB)};
    const std::uint8_t* largest = held_at(*leases[2]);
    for (auto& lease : leases) lease.reset();  // 1 MiB kept, then 3, then 6: over by 2
    // Freeing the 1 MiB buffer leaves 5 MiB, still over 4, so the 2 MiB one goes too.
    EXPECT_EQ(pool.kept_bytes(), 3 * kMiB);
    EXPECT_EQ(held_at(pool.take(kMiB)), largest);
}

}  // namespace
}  // namespace velmora::storage::reused_buffers_test
