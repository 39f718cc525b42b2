#include "../src/borrowed_chunk_holds.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "loaded_disk.hpp"
#include "state_samples.hpp"

namespace velmora::engine::borrowed_chunk_holds_test {
namespace {

// A chunk the disk holds placed from its stored state, already in the cache as an ordinary
// entry, is held while another thread clears the cache over and over: once the hold answers,
// the cached copy is there, whenever the clearing came.
TEST(BorrowedChunkHolds, AClearingCacheNeverLeavesAHoldWithoutItsCopy) {
    storage::testing::TempFolder folder;
    testing::StoredDisk stored;
    state::OpenDisk disk = stored.create();
    const storage::SealedChunk sealed{.ciphertext = std::vector<std::uint8_t>(512, 7),
                                      .commitment = {},
                                      .nonce = {},
                                      .id = state::testing::hash_of(1),
                                      .key = {}};
    disk.placement.insert_or_assign(sealed.id, state::testing::placement_entry(1));
    disk.chunk_cache = std::make_shared<const state::ChunkCache>(
        state::open_chunk_cache(folder.path() / "chunks", 1 << 20).value());
    const state::ChunkCache& cache = *disk.chunk_cache;

    std::atomic<bool> done = false;
    std::thread clearing([&] {
        while (!done) state::cache_clear(cache);
    });
    int without_copy = 0;
    for (int round = 0; round < 300; ++round) {
        ASSERT_TRUE(state::cache_put(cache, sealed.id, sealed.ciphertext));
        hold_borrowed_chunk(disk, sealed);
        if (!state::cache_contains(cache, sealed.id)) ++without_copy;
        state::unmark_staged(cache, sealed.id);
    }
    done = true;
    clearing.join();
    EXPECT_EQ(without_copy, 0);
}

}  // namespace
}  // namespace velmora::engine::borrowed_chunk_holds_test
