/*
 * Checks how files are pinned for offline use and unpinned again. The first fixture has a small
 * tree over five chunks and no back end: it tests which paths a folder covers and which chunks
 * lose their pins. The second has real placed chunks on one in-memory back end and counts the
 * reads, to show that pinning fetches each missing chunk once, caches it and only then marks it.
 * Both look at the pins through the same cache object that the disk uses.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <velmora/engine/pins.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "disk_samples.hpp"
#include "placed_disk.hpp"
#include "table_fixtures.hpp"

namespace velmora::engine::pins_test {
namespace {

using state::testing::file_node;

Hash id(std::uint8_t seed) {
    return state::testing::chunk(seed).id;
}

class PinsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(disk.fat.fat_create_at_path("docs"));
        ASSERT_TRUE(disk.fat.fat_create_at_path("docs/sub"));
        ASSERT_TRUE(disk.fat.fat_update_node("docs/a.txt", file_node({1, 2}, 2)));
        ASSERT_TRUE(disk.fat.fat_update_node("docs/sub/b.txt", file_node({3}, 1)));
        ASSERT_TRUE(disk.fat.fat_update_node("docs2.txt", file_node({4}, 1)));
        ASSERT_TRUE(disk.fat.fat_update_node("top.txt", file_node({2, 5}, 2)));
    }

    std::shared_ptr<const state::ChunkCache> attach_cache_pinning_all() {
        auto opened = state::open_chunk_cache(folder.path() / "chunks", 1 << 20);
        // ASSERT cannot be used in a function that returns a value, so a failure here is only
        // recorded before the result is taken.
        EXPECT_TRUE(opened);
        auto cache = std::make_shared<const state::ChunkCache>(std::move(*opened));
        // Only the marks are set; no chunk's bytes are in the cache, and unpinning needs none.
        for (std::uint8_t seed = 1; seed <= 5; ++seed) state::mark_pinned(*cache, id(seed));
        disk.chunk_cache = cache;
        return cache;
    }

    std::vector<bool> pinned(const state::ChunkCache& cache) {
        std::vector<bool> states;
        // Chunk seed n is at position n - 1 of the result.
        for (std::uint8_t seed = 1; seed <= 5; ++seed)
            states.push_back(state::is_pinned(cache, id(seed)));
        return states;
    }

    // Declared before the disk, so it is destroyed after the disk that holds the cache inside it.
    storage::testing::TempFolder folder;
    state::OpenDisk disk = state::testing::empty_disk();
};

using Paths = std::vector<std::string>;

TEST_F(PinsTest, PathsUnderIgnoreOuterSlashesAndMatchWholeNames) {
    const Paths docs{"docs/a.txt", "docs/sub/b.txt"};
    const Paths all{"docs/a.txt", "docs/sub/b.txt", "docs2.txt", "top.txt"};
    // Slashes around the path do not matter and an empty path is the root. A name must match whole
    // and in the same case, so "docs" leaves out docs2.txt, and "doc" and "Docs" find nothing.
    const std::vector<std::pair<std::string, Paths>> cases{
        {"/docs/", docs},
        {"docs", docs},
        {"//docs//", docs},
        {"/", all},
        {"", all},
        {"docs/sub", {"docs/sub/b.txt"}},
        {"top.txt", {"top.txt"}},
        {"doc", {}},
        {"Docs", {}},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(paths_under(disk, path), expected) << path;
    }
}

TEST_F(PinsTest, UnpinningAFileTakesThePinsOfItsChunks) {
    const auto cache = attach_cache_pinning_all();
    ASSERT_TRUE(unpin_path(disk, "top.txt"));
    // Chunk 2 loses its pin although docs/a.txt uses it too: a pin belongs to the chunk and does
    // not count the files behind it.
    EXPECT_EQ(pinned(*cache), (std::vector<bool>{true, false, true, true, false}));
    // A folder is refused here; folders go through unpin_paths.
    EXPECT_EQ(unpin_path(disk, "docs"),
              std::unexpected(state::CoreError::from_fat(state::FatError::NotAFile)));
    EXPECT_EQ(unpin_path(disk, "nothing"),
              std::unexpected(state::CoreError::from_fat(state::FatError::NotFound)));
}

TEST_F(PinsTest, UnpinningAFolderCountsItsFiles) {
    const auto cache = attach_cache_pinning_all();
    EXPECT_EQ(unpin_paths(disk, "/docs"), 2u);
    // Two files, three chunks: 1, 2 and 3. top.txt keeps the pin of 5 but loses that of the shared
    // 2.
    EXPECT_EQ(pinned(*cache), (std::vector<bool>{false, false, false, true, true}));
    EXPECT_EQ(unpin_paths(disk, "doc"), 0u);
}

TEST_F(PinsTest, WithoutACacheUnpinningSucceeds) {
    // The files are counted even though there are no pins to take.
    EXPECT_EQ(unpin_paths(disk, "/"), 4u);
}

using storage::BackendOperation;
using storage::testing::run_task;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Placed chunks on one in-memory back end, one fragment each, so every fetch is one read; a
// chunk cache that the tests attach.
class PinOfflineTest : public ::testing::Test {
  protected:
    PinOfflineTest() {
        auto opened = state::open_chunk_cache(folder.path() / "chunks", 1 << 24);
        EXPECT_TRUE(opened);
        cache = std::make_shared<const state::ChunkCache>(std::move(*opened));
        placed.disk.chunk_cache = cache;
    }

    // The content follows from the seed, so the chunks of one call all differ and each needs its
    // own fetch.
    std::vector<Hash> place_chunks(std::uint32_t count) {
        std::vector<Hash> ids;
        for (std::uint32_t seed = 1; seed <= count; ++seed) {
            ids.push_back(placed.place_chunk(testing::random_content(seed)).id);
        }
        return ids;
    }

    std::expected<void, state::CoreError> pin(std::vector<Hash> ids) {
        return run_task(pin_path_offline(placed.disk, std::move(ids), record_progress(), stop));
    }

    // On success, the number of files under the path.
    std::expected<std::uint64_t, state::CoreError> make_available(std::string path) {
        return run_task(
            set_path_availability(placed.disk, std::move(path), record_progress(), stop));
    }

    state::ProgressCallback record_progress() {
        return
            [this](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
    }

    // A fetch may use either kind of read, so both are counted.
    [[nodiscard]] std::uint64_t fetches() const {
        return placed.calls(BackendOperation::Get) + placed.calls(BackendOperation::GetWithHint);
    }

    [[nodiscard]] bool cached_and_pinned(const Hash& id) const {
        return state::cache_contains(*cache, id) && state::is_pinned(*cache, id);
    }

    storage::testing::TempFolder folder;
    testing::PlacedDisk placed{{"mem:a"}, 1, 0};
    std::shared_ptr<const state::ChunkCache> cache;
    StopFlag stop{0};
    Progress progress;
};

TEST_F(PinOfflineTest, WithoutACacheNothingIsFetchedNorReported) {
    placed.put_placed_file("a", 1);
    ASSERT_TRUE(placed.disk.fat.fat_create_at_path("dir"));
    placed.put_placed_file("dir/b", 2);
    placed.disk.chunk_cache = nullptr;
    EXPECT_TRUE(pin(place_chunks(3)));
    // The two files are still counted, but not even the starting progress is reported.
    EXPECT_EQ(make_available("/"), 2u);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(fetches(), 0u);
}

TEST_F(PinOfflineTest, EmptyListReportsItsStartOnce) {
    EXPECT_TRUE(pin({}));
    // Start and end coincide at 0 of 0, and the report is not repeated.
    EXPECT_EQ(progress, (Progress{{0, 0}}));
}

TEST_F(PinOfflineTest, EveryChunkIsFetchedCachedAndPinnedWithProgressEveryEight) {
    const std::vector<Hash> ids = place_chunks(20);
    ASSERT_TRUE(pin(ids));
    // Twenty chunks give the start, a report after 8 and after 16, and the end after the last
    // four.
    EXPECT_EQ(progress, (Progress{{0, 20}, {8, 20}, {16, 20}, {20, 20}}));
    EXPECT_EQ(fetches(), 20u);
    for (const Hash& id : ids) EXPECT_TRUE(cached_and_pinned(id));
    // The cached copies are the sealed chunks themselves.
    const auto sealed = run_task(
        storage::get_chunk_fragments(placed.disk.backends, placed.disk.placement.at(ids[0])));
    EXPECT_EQ(state::cache_read_and_touch(*cache, ids[0]), sealed.value());
}

TEST_F(PinOfflineTest, CachedChunkIsPinnedWithoutAFetch) {
    const std::vector<Hash> ids = place_chunks(1);
    ASSERT_TRUE(pin(ids));
    // Takes the mark but leaves the cached bytes, so the second pin only has to set the mark
    // again. The one fetch counted is the first pin's.
    state::unmark_pinned(*cache, ids[0]);
    ASSERT_TRUE(pin(ids));
    EXPECT_EQ(fetches(), 1u);
    EXPECT_TRUE(cached_and_pinned(ids[0]));
}

TEST_F(PinOfflineTest, ChunksSharedByFilesAreFetchedOnce) {
    const storage::ChunkRef a = placed.place_chunk(testing::random_content(1));
    const storage::ChunkRef shared = placed.place_chunk(testing::random_content(2));
    const storage::ChunkRef b = placed.place_chunk(testing::random_content(3));
    ASSERT_TRUE(placed.disk.fat.fat_create_at_path("docs"));
    ASSERT_TRUE(placed.disk.fat.fat_update_node("docs/one", {{a, shared}, 4000, true}));
    // Names the shared chunk twice. The files in docs name five chunks in all but three different
    // ones, so the total is 3 and there are three fetches.
    ASSERT_TRUE(placed.disk.fat.fat_update_node("docs/two", {{shared, b, shared}, 6000, true}));
    // Outside docs, so it is not among the two files counted, although its chunk b gets pinned
    // through docs/two.
    ASSERT_TRUE(placed.disk.fat.fat_update_node("other", {{b}, 2000, true}));

    EXPECT_EQ(make_available("/docs/"), 2u);
    EXPECT_EQ(progress, (Progress{{0, 3}, {3, 3}}));
    EXPECT_EQ(fetches(), 3u);
    for (const auto* chunk : {&a, &shared, &b}) EXPECT_TRUE(cached_and_pinned(chunk->id));
}

TEST_F(PinOfflineTest, StopFlagSetBeforehandLeavesEveryChunkAlone) {
    const std::vector<Hash> ids = place_chunks(3);
    stop = 1;
    // Stopping is no error: the call succeeds after reporting only its start.
    EXPECT_TRUE(pin(ids));
    EXPECT_EQ(progress, (Progress{{0, 3}}));
    EXPECT_EQ(fetches(), 0u);
    for (const Hash& id : ids)
        EXPECT_FALSE(state::cache_contains(*cache, id) || state::is_pinned(*cache, id));
}

TEST_F(PinOfflineTest, AnyChunkNotMadeAvailableFailsThePin) {
    // The first chunk of the list is cached: the pin still fails for the missing one.
    std::vector<Hash> ids = place_chunks(3);
    // Caches the first chunk beforehand; its progress reports are cleared below so that they do
    // not mix with the second pin's.
    ASSERT_TRUE(pin({ids[0]}));
    Hash unplaced;
    unplaced.bytes.fill(0xee);
    // The list is now the cached chunk, the unplaced one and the two others, which is why the
    // chunks checked below are 0, 2 and 3.
    ids.insert(ids.begin() + 1, unplaced);
    progress.clear();

    EXPECT_EQ(pin(ids), std::unexpected(state::CoreError(state::CoreError::Kind::ChunkMissing)));
    // The missing chunk counts as done: the pin goes on to the end of the list and fails only
    // then, with the other three available.
    EXPECT_EQ(progress, (Progress{{0, 4}, {4, 4}}));
    for (const Hash& id : {ids[0], ids[2], ids[3]}) EXPECT_TRUE(cached_and_pinned(id));
    EXPECT_FALSE(state::is_pinned(*cache, unplaced));
}

// Root ignores permission bits: the cache fails because its folder is gone.
TEST_F(PinOfflineTest, ChunkTheCacheCannotTakeFailsThePinAndStaysUnpinned) {
    const std::vector<Hash> ids = place_chunks(2);
    // Removed once the cache is open, so the chunks can still be fetched but not written.
    std::filesystem::remove_all(cache->dir);

    const auto pinned = pin(ids);
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error().kind(), state::CoreError::Kind::Other);
    EXPECT_TRUE(pinned.error().message().starts_with("chunk non conservato nella cache locale: "))
        << pinned.error().message();
    // A pin on a chunk that is not in the cache would promise offline data that is not there.
    for (const Hash& id : ids) EXPECT_FALSE(state::is_pinned(*cache, id));
}

TEST_F(PinOfflineTest, RevokedAuthorisationFailsThePinAndMarksTheDisk) {
    const std::vector<Hash> ids = place_chunks(2);
    // Both kinds of read are made to fail, since a fetch may use either.
    placed.backends[0].faulty->add_fault(
        BackendOperation::Get, storage::Fault::fail(storage::StorageError::auth_revoked()));
    placed.backends[0].faulty->add_fault(
        BackendOperation::GetWithHint, storage::Fault::fail(storage::StorageError::auth_revoked()));

    const auto pinned = pin(ids);
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error().kind(), state::CoreError::Kind::Storage);
    // Besides the error, the disk itself records that the authorisation is gone.
    EXPECT_TRUE(placed.disk.auth_revoked->load());
    for (const Hash& id : ids) EXPECT_FALSE(state::is_pinned(*cache, id));
}

}  // namespace
}  // namespace velmora::engine::pins_test
