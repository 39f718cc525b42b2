/*
 * Checks how chunks that the files of the tree use but the placement table lacks are found, and
 * which files are dropped when such chunks cannot be recovered. A chunk counts as recoverable when
 * the attached cache holds it; with no cache, each unplaced one is lost. Each test starts from the
 * same tree, in which two files share chunk 4 and chunk 7 is used only by a trashed file.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/trash.hpp>
#include <velmora/state/unplaced_chunks.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "disk_samples.hpp"
#include "table_fixtures.hpp"

namespace velmora::state::unplaced_chunks_test {
namespace {

using testing::file_node;

// The same id that file_node gives a chunk of this seed, so placements and cache entries match the
// files.
Hash id(std::uint8_t seed) {
    return testing::chunk(seed).id;
}

// Chunks 1 to 3 are placed; 4 to 7 are not.
class UnplacedChunksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const std::uint8_t seed : {1, 2, 3}) disk.placement.insert_or_assign(id(seed), {});
        ASSERT_TRUE(disk.fat.fat_update_node("placed", file_node({1, 2, 3}, 6)));
        ASSERT_TRUE(disk.fat.fat_create_at_path("b"));
        // Created before a-first, so a listing in order of creation would differ from one in path
        // order.
        ASSERT_TRUE(disk.fat.fat_update_node("b/second", file_node({5, 4, 1}, 10)));
        ASSERT_TRUE(disk.fat.fat_update_node("a-first", file_node({4, 6}, 10)));
        ASSERT_TRUE(disk.fat.fat_update_node("trashed", file_node({7}, 7)));
        ASSERT_TRUE(fat_remove_path(disk, "trashed", 1));
    }

    // Every chunk gets the same three bytes, since these tests depend only on which ids are
    // present. A failed ASSERT leaves this helper but not the test that called it.
    void attach_cache_holding(std::initializer_list<std::uint8_t> seeds) {
        auto cache = open_chunk_cache(folder.path() / "chunks", 1 << 20);
        ASSERT_TRUE(cache);
        const std::uint8_t bytes[] = {1, 2, 3};
        for (const std::uint8_t seed : seeds) ASSERT_TRUE(cache_put(*cache, id(seed), bytes));
        disk.chunk_cache = std::make_shared<const ChunkCache>(std::move(*cache));
    }

    // Declared before the disk and so destroyed after it: the disk's cache goes before the folder
    // it lives in.
    storage::testing::TempFolder folder;
    OpenDisk disk = testing::empty_disk();
};

TEST_F(UnplacedChunksTest, ListsEachUnplacedChunkOfTheTreeOnceInPathOrder) {
    // a-first gives 4 and 6, then b/second adds only 5, because 4 is already listed and 1 is
    // placed. Chunk 7 is left out, being only in the trash.
    EXPECT_EQ(collect_unplaced_chunks(disk), (std::vector<Hash>{id(4), id(6), id(5)}));
    EXPECT_EQ(
        collect_unplaced_chunk_refs(disk),
        (std::vector<storage::ChunkRef>{testing::chunk(4), testing::chunk(6), testing::chunk(5)}));
    EXPECT_EQ(unplaced_chunk_count(disk), 3u);
}

TEST_F(UnplacedChunksTest, PlacedTreeHasNothingUnplaced) {
    for (const std::uint8_t seed : {4, 5, 6}) disk.placement.insert_or_assign(id(seed), {});
    EXPECT_EQ(collect_unplaced_chunks(disk), std::vector<Hash>{});
}

TEST_F(UnplacedChunksTest, WithoutACacheEveryUnplacedChunkIsLost) {
    record_file_version(disk, *disk.fat.fat_resolve_path("b/second"), Hash{}, 1);
    // Cleared so that the true value checked below can only come from the drop.
    disk.full_state_due = false;
    EXPECT_EQ(drop_unrecoverable_files(disk),
              (DropReport{.removed_paths = {"a-first", "b/second"}, .lost_chunks = 3}));
    EXPECT_FALSE(disk.fat.fat_resolve_path("a-first"));
    EXPECT_FALSE(disk.fat.fat_resolve_path("b/second"));
    EXPECT_TRUE(disk.fat.fat_resolve_path("placed"));
    EXPECT_TRUE(disk.removed_versioned_paths.contains("b/second"));
    EXPECT_TRUE(disk.full_state_due);
}

TEST_F(UnplacedChunksTest, FilesWhoseChunksTheCacheHoldsStay) {
    attach_cache_holding({4, 5});
    // a-first still lacks chunk 6 and goes; b/second has 5 and 4 in the cache and 1 placed, so it
    // stays.
    EXPECT_EQ(drop_unrecoverable_files(disk),
              (DropReport{.removed_paths = {"a-first"}, .lost_chunks = 1}));
    EXPECT_TRUE(disk.fat.fat_resolve_path("b/second"));
}

TEST_F(UnplacedChunksTest, NothingLostChangesNothing) {
    attach_cache_holding({4, 5, 6});
    const FileTable before = disk.fat;
    EXPECT_EQ(drop_unrecoverable_files(disk), (DropReport{.removed_paths = {}, .lost_chunks = 0}));
    EXPECT_EQ(disk.fat.inodes(), before.inodes());
    EXPECT_FALSE(disk.full_state_due);
}

}  // namespace
}  // namespace velmora::state::unplaced_chunks_test
