// pin_disk over the bridge: what it fetches into a cloud disk's chunk cache, how many fetches it
// keeps in flight, and how a failed fetch ends it.

#include <gtest/gtest.h>

#include <velmora/engine/pins.hpp>
#include <velmora/state/chunk_cache.hpp>

#include "cache_space.hpp"

namespace velmora::commands::pin_disk_test {
namespace {

using PinDiskTest = testing::CacheCommandsTest;

// Every distinct chunk the disk's files refer to.
std::vector<Hash> file_chunks(const state::OpenDisk& disk) {
    std::vector<Hash> chunks;
    // The chunks keep the order in which the files list them, and the failure test relies on the
    // first one belonging to "/a".
    for (const std::string& path : engine::paths_under(disk, "/")) {
        for (const auto& ref : disk.fat.resolve_path_node(path).value()->chunks) {
            if (std::ranges::find(chunks, ref.id) == chunks.end()) chunks.push_back(ref.id);
        }
    }
    return chunks;
}

// Four files give three chunks because "/a" and "/d" have the same seed, so a fetch per file would
// show as 4 instead of 3.
TEST_F(PinDiskTest, EveryChunkIsFetchedOnceAndPinnedAndASecondRunFetchesNothing) {
    use_cache_space(true);
    const auto disk = make_disk("Nuvola", {{"/a", 1}, {"/b", 2}, {"/c", 3}, {"/d", 1}}, true);
    const auto chunks = file_chunks(disk);
    ASSERT_EQ(chunks.size(), 3u);

    // The local list hides the fixture's member of the same name, hence the explicit this.
    const std::uint64_t gets = this->chunks->gets();
    EXPECT_EQ(page.call("pin_disk", {{"name", "Nuvola"}}), "null");
    EXPECT_EQ(this->chunks->gets(), gets + 3);
    for (const Hash& chunk : chunks) {
        // Being cached and being pinned are separate facts, and the command has to bring about
        // both.
        EXPECT_TRUE(state::cache_contains(*disk.chunk_cache, chunk));
        EXPECT_TRUE(state::is_pinned(*disk.chunk_cache, chunk));
    }

    EXPECT_EQ(page.call("pin_disk", {{"name", "Nuvola"}}), "null");
    EXPECT_EQ(this->chunks->gets(), gets + 3) << "the pinned chunks are cached already";
}

TEST_F(PinDiskTest, NoMoreThanSixteenFetchesAreInFlight) {
    use_cache_space(true);
    std::vector<testing::CacheCommandsTest::SeededFile> files;
    // Forty different seeds make forty distinct chunks, more than may be in flight together, so
    // the limit is actually put to the test.
    for (std::uint32_t seed = 1; seed <= 40; ++seed)
        files.emplace_back("/f" + std::to_string(seed), seed);
    (void)make_disk("Nuvola", files, true);

    const std::uint64_t gets = chunks->gets();
    EXPECT_EQ(page.call("pin_disk", {{"name", "Nuvola"}}), "null");
    EXPECT_EQ(chunks->gets(), gets + 40);
    EXPECT_LE(chunks->peak(), engine::kPinFetchesInFlight);
    // A peak of 1 would also respect the limit, so this rules out fetching one chunk after
    // another.
    EXPECT_GT(chunks->peak(), 1u) << "the fetches overlap";
}

TEST_F(PinDiskTest, AFetchFailingMidListFailsTheCommandEvenWithTheFirstChunkCached) {
    use_cache_space(true);
    const auto disk = make_disk("Nuvola", {{"/a", 1}, {"/b", 2}, {"/c", 3}}, true);
    const auto chunks_in_order = file_chunks(disk);
    // The first chunk is cached before the failure is set up, so pin_disk needs no fetch for it.
    ASSERT_EQ(page.call("pin_offline", {{"name", "Nuvola"}, {"path", "/a"}}), "null");
    ASSERT_TRUE(state::cache_contains(*disk.chunk_cache, chunks_in_order.front()));

    // Counting from here, the first fetch succeeds and the second fails. With "/a" cached, that
    // means "/b" arrives and "/c" does not, which gives the two pinned chunks counted below.
    chunks->fail_from(chunks->gets() + 2);
    const auto answer = page.call("pin_disk", {{"name", "Nuvola"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("storage: ")) << answer.text;
    // A failure does not undo earlier pins, including the one made by the separate pin_offline
    // call.
    EXPECT_TRUE(state::is_pinned(*disk.chunk_cache, chunks_in_order.front()));
    const auto fetched = std::ranges::count_if(chunks_in_order, [&](const Hash& chunk) {
        return state::is_pinned(*disk.chunk_cache, chunk);
    });
    EXPECT_EQ(fetched, 2) << "the chunk fetched before the failure stays pinned";
}

TEST_F(PinDiskTest, WithoutAChunkCacheBothPinsSucceedWithoutFetching) {
    // The disk is opened without use_cache_space, and the next assertions make sure that it
    // therefore has no chunk cache.
    auto disk = storage::testing::run_task(engine::open_disk(*cloud.space, "Nuvola"));
    ASSERT_TRUE(disk) << disk.error().message();
    ASSERT_FALSE(disk->chunk_cache);
    write_files(*disk, {{"/a", 1}, {"/b", 2}});
    // The files must be stored, because the commands open the disk by name and not through this
    // object.
    ASSERT_TRUE(storage::testing::run_task(engine::save_disk_state(*disk)));
    // The count is taken after the setup, so only requests made by the two commands can change it.
    const std::size_t gets = cloud.requests("GET", "/v1/chunk");

    EXPECT_EQ(page.call("pin_disk", {{"name", "Nuvola"}}), "null");
    EXPECT_EQ(page.call("pin_offline", {{"name", "Nuvola"}, {"path", "/a"}}), "null");
    EXPECT_EQ(cloud.requests("GET", "/v1/chunk"), gets);
}

}  // namespace
}  // namespace velmora::commands::pin_disk_test
