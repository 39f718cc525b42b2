/*
 * Follows chunks from being picked for upload to having a recorded placement, on a disk whose one
 * file refers to chunks 1 to 5. take_pending_uploads marks what it returns in uploads_in_flight;
 * the mark ends through record_upload_placements, or through release_inflight_chunks, after which
 * the chunk can be taken again. The later tests cover the pending counts and the staging marks,
 * which keep a chunk from eviction until reconcile_staging finds it placed.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "disk_samples.hpp"
#include "state_samples.hpp"
#include "table_fixtures.hpp"

namespace velmora::state::pending_uploads_test {
namespace {

using testing::file_node;
using testing::placement_entry;

Hash id(std::uint8_t seed) {
    return testing::chunk(seed).id;
}

class PendingUploadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(disk.fat.fat_update_node("five", file_node({1, 2, 3, 4, 5}, 15)));
        auto opened = open_chunk_cache(folder.path() / "chunks", 1 << 20);
        ASSERT_TRUE(opened);
        // The fixture and the disk share one cache, so the marks a test sets through cache are
        // those that reconcile_staging(disk) works on.
        cache = std::make_shared<const ChunkCache>(std::move(*opened));
        disk.chunk_cache = cache;
    }

    // Declared first and so destroyed last: the folder outlives the disk and the cache, whose
    // paths lie in it.
    storage::testing::TempFolder folder;
    OpenDisk disk = testing::empty_disk();
    std::shared_ptr<const ChunkCache> cache;
};

TEST_F(PendingUploadsTest, BatchesSkipChunksInFlight) {
    disk.uploads_in_flight = {id(1), id(3)};
    // Chunks 1 and 3 are passed over without using up the limit, so a batch of two gives 2 and 4.
    // The next batch has only 5 left, though two are allowed.
    EXPECT_EQ(take_pending_uploads(disk, 2), (std::vector<Hash>{id(2), id(4)}));
    EXPECT_EQ(disk.uploads_in_flight, (std::unordered_set<Hash>{id(1), id(2), id(3), id(4)}));
    EXPECT_EQ(take_pending_uploads(disk, 2), std::vector<Hash>{id(5)});
    EXPECT_EQ(take_pending_uploads(disk, 2), std::vector<Hash>{});
}

TEST_F(PendingUploadsTest, NoBatchWithoutACacheOrALimit) {
    EXPECT_EQ(take_pending_uploads(disk, 0), std::vector<Hash>{});
    disk.chunk_cache = nullptr;
    EXPECT_EQ(take_pending_uploads(disk, 10), std::vector<Hash>{});
    // A chunk marked here without being returned would be skipped by later batches and never
    // uploaded.
    EXPECT_TRUE(disk.uploads_in_flight.empty());
}

TEST_F(PendingUploadsTest, RecordedPlacementsEndTheFlightAndQueueTheChunks) {
    const std::vector<Hash> batch = take_pending_uploads(disk, 3);
    // Chunk 2 gets a placement while its upload is under way; the one recorded afterwards must
    // replace it.
    disk.placement.insert_or_assign(id(2), placement_entry(0x10));
    // Given as 2 then 1, the order that both queues checked below must keep.
    record_upload_placements(disk,
                             {{id(2), placement_entry(0x22)}, {id(1), placement_entry(0x11)}});
    const Hash released[] = {id(3)};
    release_inflight_chunks(disk, released);

    EXPECT_TRUE(disk.uploads_in_flight.empty());
    EXPECT_EQ(disk.placement.at(id(2)), placement_entry(0x22));
    EXPECT_EQ(disk.placement.at(id(1)), placement_entry(0x11));
    EXPECT_EQ(disk.placements_since_seal, (std::vector<Hash>{id(2), id(1)}));
    EXPECT_EQ(disk.chunks_to_unstage, (std::vector<Hash>{id(2), id(1)}));
    // The released chunk is taken again by the next pass.
    EXPECT_EQ(take_pending_uploads(disk, 1), std::vector<Hash>{id(3)});
}

TEST_F(PendingUploadsTest, PendingStatusCountsFilesChunksAndLocalState) {
    ASSERT_TRUE(disk.fat.fat_update_node("shares", file_node({5, 6}, 2)));
    ASSERT_TRUE(disk.fat.fat_update_node("placed", file_node({7}, 1)));
    disk.placement.insert_or_assign(id(7), {});
    // "five" and "shares" are pending, with chunks 1 to 6 between them, chunk 5 counted once. The
    // only chunk of "placed" has a placement, so neither the file nor the chunk counts.
    EXPECT_EQ(list_pending_files(disk),
              (PendingStatus{.files = 2, .chunks = 6, .has_local_state = false}));

    const LocalStateDir local{folder.path() / "pending"};
    std::filesystem::create_directories(local.dir);
    disk.local_state = std::make_shared<const LocalStateDir>(local);
    // The folder exists but holds no state file yet, and the folder alone does not count as local
    // state.
    EXPECT_FALSE(list_pending_files(disk).has_local_state);
    const std::uint8_t state[] = {1};
    ASSERT_FALSE(write_state_file(local, state));
    EXPECT_TRUE(list_pending_files(disk).has_local_state);
}

TEST_F(PendingUploadsTest, StagedChunkIsKeptFromEvictionUntilReconciled) {
    // Two chunks of 600 KiB make 1200 KiB against a budget of 1024 KiB, so the second put has to
    // evict one. The staged chunk is exempt although it is the older.
    const std::vector<std::uint8_t> bytes(600 * 1024, 7);
    ASSERT_TRUE(cache_put_staged(*cache, id(1), bytes));
    ASSERT_TRUE(cache_put(*cache, id(2), bytes));  // over the budget: only the unmarked one goes
    EXPECT_TRUE(cache_contains(*cache, id(1)));
    EXPECT_FALSE(cache_contains(*cache, id(2)));
}

TEST_F(PendingUploadsTest, ReconcilingEndsTheStagingOfPlacedChunks) {
    const std::uint8_t bytes[] = {1, 2, 3};
    for (const std::uint8_t seed : {1, 2, 3})
        ASSERT_TRUE(cache_put_staged(*cache, id(seed), bytes));
    mark_pinned(*cache, id(2));
    disk.placement.insert_or_assign(id(1), {});
    disk.placement.insert_or_assign(id(2), {});
    const std::filesystem::path stray = cache->dir / "staging" / "not-a-chunk";
    std::ofstream(stray).put('x');
    disk.placement.insert_or_assign(id(0xab), {});
    // A placed chunk's id spelled in upper case. Reconciling must not take such a name for the
    // chunk's own mark, so the file stays although the chunk is placed.
    const std::filesystem::path upper = cache->dir / "staging" / [] {
        std::string name = to_hex(id(0xab).bytes);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
    }();
    std::ofstream(upper).put('x');

    reconcile_staging(disk);

    const auto staged = list_staged(*cache);
    // Only the marks of chunks 1 and 2 are gone. Comparing as sets keeps the check independent of
    // the order in which the folder is listed.
    EXPECT_EQ(
        std::set<std::string>(staged.begin(), staged.end()),
        (std::set<std::string>{to_hex(id(3).bytes), "not-a-chunk", upper.filename().string()}));
    EXPECT_FALSE(cache_contains(*cache, id(1)));  // placed: the copy goes
    EXPECT_TRUE(cache_contains(*cache, id(2)));   // placed but pinned: the copy stays
    EXPECT_TRUE(is_pinned(*cache, id(2)));
    EXPECT_TRUE(cache_contains(*cache, id(3)));  // not placed: still staged
}

}  // namespace
}  // namespace velmora::state::pending_uploads_test
