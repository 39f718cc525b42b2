// clear_cache over the bridge, on a chunk cache laid out by hand.

#include <gtest/gtest.h>

#include <fstream>

#include "cache_space.hpp"

namespace velmora::commands::clear_cache_test {
namespace {

namespace fs = std::filesystem;
using ClearCacheTest = testing::CacheCommandsTest;

// Makes the missing parent folders first, because an ofstream does not create them and would fail
// without a word; a path under "pins" or "staging" thus brings that folder into being too.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST_F(ClearCacheTest, OnlyTheUnpinnedUnstagedFilesAreDeleted) {
    use_cache_space(true);
    const auto disk = make_disk("Nuvola", {}, true);
    const fs::path cache = cache_dir(disk);
    // The last name has a marker in both folders, so a file kept for two reasons is covered beside
    // those kept for one.
    const std::string pinned(64, 'a'), staged(64, 'b'), both(64, 'c');
    const std::string loose[] = {std::string(64, 'd'), std::string(64, 'e')};
    for (const std::string& name : {pinned, staged, both, loose[0], loose[1]}) touch(cache / name);
    touch(cache / "pins" / pinned);
    touch(cache / "staging" / staged);
    touch(cache / "pins" / both);
    touch(cache / "staging" / both);
    touch(cache / ".tmp-in-scrittura");
    // This name has no marker, yet it must survive because it lies one folder down: clearing is
    // expected to stay at the top level of the cache.
    touch(cache / "sotto" / std::string(64, 'f'));

    EXPECT_EQ(page.call("clear_cache", {{"name", "Nuvola"}}), "null");
    for (const std::string& kept : {pinned, staged, both}) EXPECT_TRUE(fs::exists(cache / kept));
    for (const std::string& gone : loose) EXPECT_FALSE(fs::exists(cache / gone));
    EXPECT_TRUE(fs::exists(cache / ".tmp-in-scrittura"));
    EXPECT_TRUE(fs::exists(cache / "sotto" / std::string(64, 'f')));
    EXPECT_TRUE(fs::exists(cache / "pins" / pinned));
    EXPECT_TRUE(fs::exists(cache / "staging" / staged));
}

TEST_F(ClearCacheTest, ADiskWithoutAChunkCacheHasNothingToClear) {
    // Opened without use_cache_space, so the command must answer success, not an error, when there
    // is nothing to clear.
    ASSERT_TRUE(storage::testing::run_task(engine::open_disk(*cloud.space, "Nuvola")));
    EXPECT_EQ(page.call("clear_cache", {{"name", "Nuvola"}}), "null");
}

}  // namespace
}  // namespace velmora::commands::clear_cache_test
