/*
 * Checks a cache from key to Drive file id in which the last entry wins and an unknown or
 * forgotten key gives nullopt.
 */
#include "file_id_cache.hpp"

#include <gtest/gtest.h>

namespace velmora::gdrive::file_id_cache_test {
namespace {

TEST(FileIdCacheTest, LaterEntriesReplaceEarlierOnes) {
    FileIdCache cache;
    EXPECT_EQ(cache.find("a"), std::nullopt);
    cache.enter("a", "1");
    // The page names a twice and its later entry counts, so the id goes from 1 to 4.
    const std::vector<DriveFile> page{{"a", "2", ""}, {"b", "3", ""}, {"a", "4", ""}};
    cache.enter_page(page);
    EXPECT_EQ(cache.find("a"), "4");
    EXPECT_EQ(cache.find("b"), "3");
    cache.forget("b");
    EXPECT_EQ(cache.find("b"), std::nullopt);
}

TEST(FileIdCacheTest, ForgetIfLeavesANewerEntry) {
    FileIdCache cache;
    cache.enter("a", "1");
    cache.enter("a", "2");
    // The id no longer matches, so a late report about an old file cannot erase the newer entry.
    cache.forget_if("a", "1");
    EXPECT_EQ(cache.find("a"), "2");
    cache.forget_if("a", "2");
    EXPECT_EQ(cache.find("a"), std::nullopt);
}

}  // namespace
}  // namespace velmora::gdrive::file_id_cache_test
