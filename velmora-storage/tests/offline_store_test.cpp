#include <gtest/gtest.h>

#include <velmora/storage/offline_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::offline_store_test {
namespace {

using testing::run_task;

TEST(OfflineStoreTest, EveryOperationButHistoryFails) {
    OfflineStore store;
    const std::vector<std::uint8_t> bytes{1, 2};
    const auto offline = std::unexpected(StorageError::offline());

    EXPECT_EQ(run_task(store.get("catalog")), offline);
    EXPECT_EQ(run_task(store.put("catalog", bytes)), offline);
    EXPECT_EQ(run_task(store.put_checkpoint("disks/d1/state", bytes)), offline);
    EXPECT_EQ(run_task(store.remove("catalog")), offline);
    EXPECT_EQ(run_task(store.remove_prefix("disks/d1/")), offline);
    EXPECT_EQ(run_task(store.remove_prefix_secure("disks/d1/")), offline);
    EXPECT_EQ(run_task(store.get_at("catalog", 7)),
              std::unexpected(StorageError::unsupported("time-travel non disponibile offline")));

    EXPECT_EQ(run_task(store.history("catalog")), std::vector<std::uint64_t>{});
}

}  // namespace
}  // namespace velmora::storage::offline_store_test
