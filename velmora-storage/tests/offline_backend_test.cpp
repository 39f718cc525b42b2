#include <gtest/gtest.h>

#include <velmora/storage/offline_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::offline_backend_test {
namespace {

using testing::run_task;

TEST(OfflineBackendTest, EveryTransferFailsWithOffline) {
    OfflineBackend backend("velmora");
    const std::vector<std::uint8_t> bytes{1, 2};
    const auto offline = std::unexpected(StorageError::offline());

    EXPECT_EQ(run_task(backend.put("k", bytes)), offline);
    EXPECT_EQ(run_task(backend.put_returning_id("k", bytes)), offline);
    EXPECT_EQ(run_task(backend.get("k")), offline);
    EXPECT_EQ(run_task(backend.get_with_hint("k", "id")), offline);
    EXPECT_EQ(run_task(backend.remove("k")), offline);
    EXPECT_EQ(run_task(backend.list("")), offline);
    EXPECT_EQ(run_task(backend.remove_prefix("disks/")), offline);
    EXPECT_EQ(run_task(backend.remove_prefix_secure("disks/")), offline);
}

TEST(OfflineBackendTest, AnswersItsIdAndAnEmptyQuota) {
    OfflineBackend backend("velmora");
    EXPECT_EQ(backend.id(), "velmora");
    EXPECT_EQ(run_task(backend.quota()), QuotaInfo{});
    EXPECT_FALSE(backend.prefix_is_folder());
}

}  // namespace
}  // namespace velmora::storage::offline_backend_test
