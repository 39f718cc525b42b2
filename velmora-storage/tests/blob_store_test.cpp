#include <gtest/gtest.h>

#include <string>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::blob_store_test {
namespace {

using testing::run_task;

// Implements only what a store must, and records what the defaults call.
class RecordingStore final : public BlobStore {
  public:
    Task<Result<std::vector<std::uint8_t>>> get(std::string_view) override {
        co_return std::unexpected(StorageError::not_found());
    }
    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override {
        calls.push_back("put " + std::string(key) + " " + std::to_string(bytes.size()));
        co_return answer;
    }
    Task<Result<void>> remove(std::string_view) override { co_return answer; }
    Task<Result<void>> remove_prefix(std::string_view prefix) override {
        calls.push_back("remove_prefix " + std::string(prefix));
        co_return answer;
    }

    Result<void> answer;
    std::vector<std::string> calls;
};

TEST(BlobStoreDefaultsTest, CheckpointAndSecureRemovalAreThePlainOperations) {
    RecordingStore store;
    const std::vector<std::uint8_t> bytes(5, 1);
    EXPECT_TRUE(run_task(store.put_checkpoint("disks/d1/state", bytes)));
    EXPECT_TRUE(run_task(store.remove_prefix_secure("disks/d1/")));
    EXPECT_EQ(store.calls,
              (std::vector<std::string>{"put disks/d1/state 5", "remove_prefix disks/d1/"}));
}

TEST(BlobStoreDefaultsTest, ErrorsOfThePlainOperationsComeBackUnchanged) {
    RecordingStore store;
    store.answer = std::unexpected(StorageError::rate_limited(std::chrono::seconds(3)));
    const std::vector<std::uint8_t> bytes(5, 1);
    EXPECT_EQ(run_task(store.put_checkpoint("disks/d1/state", bytes)), store.answer);
    EXPECT_EQ(run_task(store.remove_prefix_secure("disks/d1/")), store.answer);
}

TEST(BlobStoreDefaultsTest, NoVersionsAndNoTimeTravel) {
    RecordingStore store;
    EXPECT_EQ(run_task(store.history("catalog")), std::vector<std::uint64_t>{});
    EXPECT_EQ(
        run_task(store.get_at("catalog", 1)),
        std::unexpected(StorageError::unsupported("time-travel non supportato da questo store")));
}

}  // namespace
}  // namespace velmora::storage::blob_store_test
