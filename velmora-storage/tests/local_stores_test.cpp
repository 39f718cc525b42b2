#include <gtest/gtest.h>

#include <fstream>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::storage::local_stores_test {
namespace {

using testing::run_task;
using testing::TempFolder;

TEST(LocalStores, DataSpaceBackendAndStoreShareTheFolder) {
    TempFolder folder;
    const auto opened = open_local_backend(folder.path() / "space");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->backend->id(), "local");

    const std::vector<std::uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(run_task(opened->store->put("catalog", bytes)));
    EXPECT_EQ(run_task(opened->backend->get("catalog")), bytes);
}

TEST(LocalStores, CloudCacheIsALocalStoreOnItsFolder) {
    TempFolder folder;
    const auto cache = open_cloud_cache("anna@example.org", folder.path() / "cache");
    ASSERT_TRUE(cache) << cache.error();

    const std::vector<std::uint8_t> bytes{4, 5};
    ASSERT_TRUE(run_task((*cache)->put("identity", bytes)));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "cache" / "identity"));
    // Still a local record store: the account record is protected.
    EXPECT_FALSE(run_task((*cache)->remove("account")));
}

TEST(LocalStores, AFolderThatCannotBeMadeGivesTheErrorText) {
    TempFolder folder;
    std::filesystem::path blocked = folder.path() / "file";
    { std::ofstream(blocked) << "x"; }

    const auto opened = open_local_backend(blocked / "space");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("backend: ")) << opened.error();
}

}  // namespace
}  // namespace velmora::storage::local_stores_test
