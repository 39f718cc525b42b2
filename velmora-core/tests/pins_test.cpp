#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include <velmora/core/pins.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "disk_samples.hpp"
#include "table_fixtures.hpp"

namespace velmora::core {
namespace {

using testing::file_node;

Hash id(std::uint8_t seed) {
    return testing::chunk(seed).id;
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

    std::shared_ptr<const ChunkCache> attach_cache_pinning_all() {
        auto opened = open_chunk_cache(folder.path() / "chunks", 1 << 20);
        EXPECT_TRUE(opened);
        auto cache = std::make_shared<const ChunkCache>(std::move(*opened));
        for (std::uint8_t seed = 1; seed <= 5; ++seed) mark_pinned(*cache, id(seed));
        disk.chunk_cache = cache;
        return cache;
    }

    std::vector<bool> pinned(const ChunkCache& cache) {
        std::vector<bool> states;
        for (std::uint8_t seed = 1; seed <= 5; ++seed) states.push_back(is_pinned(cache, id(seed)));
        return states;
    }

    storage::testing::TempFolder folder;
    OpenDisk disk = testing::empty_disk();
};

using Paths = std::vector<std::string>;

TEST_F(PinsTest, PathsUnderIgnoreOuterSlashesAndMatchWholeNames) {
    const Paths docs{"docs/a.txt", "docs/sub/b.txt"};
    const Paths all{"docs/a.txt", "docs/sub/b.txt", "docs2.txt", "top.txt"};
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
    EXPECT_EQ(pinned(*cache), (std::vector<bool>{true, false, true, true, false}));
    EXPECT_EQ(unpin_path(disk, "docs"), std::unexpected(CoreError::from_fat(FatError::NotAFile)));
    EXPECT_EQ(unpin_path(disk, "nothing"),
              std::unexpected(CoreError::from_fat(FatError::NotFound)));
}

TEST_F(PinsTest, UnpinningAFolderCountsItsFiles) {
    const auto cache = attach_cache_pinning_all();
    EXPECT_EQ(unpin_paths(disk, "/docs"), 2u);
    EXPECT_EQ(pinned(*cache), (std::vector<bool>{false, false, false, true, true}));
    EXPECT_EQ(unpin_paths(disk, "doc"), 0u);
}

TEST_F(PinsTest, WithoutACacheUnpinningSucceeds) {
    EXPECT_EQ(unpin_paths(disk, "/"), 4u);
}

}  // namespace
}  // namespace velmora::core
