/*
 * Fixes the cache folder's name for given account texts, since another name would leave an
 * existing cache unfound.
 */
#include <gtest/gtest.h>

#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/storage/testing/scoped_env.hpp>

namespace velmora::app::cloud_cache_dir_test {
namespace {

TEST(CloudCacheDirTest, TheFolderIsTheAccountsHashUnderTheDataFolder) {
    storage::testing::ScopedEnv env;
    env.set("LOCALAPPDATA", "/l");
    EXPECT_EQ(cloud_cache_name("abc"), "ef09e0f4895a251d");
    EXPECT_EQ(cloud_cache_dir("abc"), "/l/Velmora/cache/cloud/ef09e0f4895a251d");
    EXPECT_EQ(cloud_cache_dir("abc"), cloud_cache_dir("abc"));
    // The text is hashed with its case kept, and even an empty one gives a name of 16 characters.
    EXPECT_NE(cloud_cache_name("ABC"), cloud_cache_name("abc"));
    EXPECT_EQ(cloud_cache_name("").size(), 16U);
}

}  // namespace
}  // namespace velmora::app::cloud_cache_dir_test
