#include <gtest/gtest.h>

#include <string>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::forwarding_store_test {
namespace {

using testing::run_task;

// Answers every operation with its own mark and records the call, so a default of BlobStore
// running in the forwarder instead shows as the wrong call or the wrong answer.
class RecordingStore final : public BlobStore {
  public:
    Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        note("get", key);
        co_return std::vector<std::uint8_t>{1};
    }
    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override {
        note("put", key, bytes.size());
        co_return Result<void>{};
    }
    Task<Result<void>> put_checkpoint(std::string_view key,
                                      std::span<const std::uint8_t> bytes) override {
        note("put_checkpoint", key, bytes.size());
        co_return Result<void>{};
    }
    Task<Result<void>> remove(std::string_view key) override {
        note("remove", key);
        co_return std::unexpected(StorageError::offline());
    }
    Task<Result<void>> remove_prefix(std::string_view prefix) override {
        note("remove_prefix", prefix);
        co_return Result<void>{};
    }
    Task<Result<void>> remove_prefix_secure(std::string_view prefix) override {
        note("remove_prefix_secure", prefix);
        co_return Result<void>{};
    }
    Task<Result<std::vector<std::uint64_t>>> history(std::string_view key) override {
        note("history", key);
        co_return std::vector<std::uint64_t>{7, 9};
    }
    Task<Result<std::vector<std::uint8_t>>> get_at(std::string_view key,
                                                   std::uint64_t stamp) override {
        note("get_at", key, stamp);
        co_return std::vector<std::uint8_t>{2};
    }
    Task<Result<std::optional<VersionTag>>> version_tag(std::string_view key) override {
        note("version_tag", key);
        co_return VersionTag{.words = {3}};
    }

    std::vector<std::string> calls;

  private:
    void note(std::string_view operation, std::string_view key, std::uint64_t number = 0) {
        calls.push_back(std::string(operation) + " " + std::string(key) + " " +
                        std::to_string(number));
    }
};

TEST(ForwardingStoreTest, EachOperationReachesTheWrappedOneAsItselfWithItsResult) {
    auto inner = std::make_shared<RecordingStore>();
    ForwardingStore forwarding(inner);
    const std::vector<std::uint8_t> bytes(5, 1);

    EXPECT_EQ(run_task(forwarding.get("catalog")), std::vector<std::uint8_t>{1});
    EXPECT_TRUE(run_task(forwarding.put("catalog", bytes)));
    EXPECT_TRUE(run_task(forwarding.put_checkpoint("disks/d1/state", bytes)));
    EXPECT_EQ(run_task(forwarding.remove("catalog")), std::unexpected(StorageError::offline()));
    EXPECT_TRUE(run_task(forwarding.remove_prefix("disks/d1/")));
    EXPECT_TRUE(run_task(forwarding.remove_prefix_secure("disks/d2/")));
    EXPECT_EQ(run_task(forwarding.history("catalog")), (std::vector<std::uint64_t>{7, 9}));
    EXPECT_EQ(run_task(forwarding.get_at("catalog", 9)), std::vector<std::uint8_t>{2});

    EXPECT_EQ(inner->calls,
              (std::vector<std::string>{
                  "get catalog 0", "put catalog 5", "put_checkpoint disks/d1/state 5",
                  "remove catalog 0", "remove_prefix disks/d1/ 0",
                  "remove_prefix_secure disks/d2/ 0", "history catalog 0", "get_at catalog 9"}));
}

TEST(ForwardingStoreTest, TheVersionTagIsTheWrappedStores) {
    auto inner = std::make_shared<RecordingStore>();
    ForwardingStore forwarding(inner);
    EXPECT_EQ(run_task(forwarding.version_tag("disks/d1/state")), VersionTag{.words = {3}});
    EXPECT_EQ(inner->calls, std::vector<std::string>{"version_tag disks/d1/state 0"});
}

}  // namespace
}  // namespace velmora::storage::forwarding_store_test
