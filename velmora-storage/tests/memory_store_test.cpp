#include <gtest/gtest.h>

#include <functional>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/blob_store_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::memory_store_test {
namespace {

using namespace testing;  // run_task, record_bytes and the contract suite
using Bytes = std::vector<std::uint8_t>;
using Stamps = std::vector<std::uint64_t>;

struct MemoryStoreMaker {
    static constexpr bool kVersionTags = true;
    std::shared_ptr<BlobStore> make() { return std::make_shared<MemoryStore>(); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, BlobStoreContract, MemoryStoreMaker);

class MemoryStoreTest : public ::testing::Test {
  protected:
    Result<void> put(std::string_view key, std::string_view content) {
        const Bytes bytes = record_bytes(content);
        return run_task(store.put(key, bytes));
    }
    Result<void> put_checkpoint(std::string_view key, std::string_view content) {
        const Bytes bytes = record_bytes(content);
        return run_task(store.put_checkpoint(key, bytes));
    }

    MemoryStore store;
};

TEST_F(MemoryStoreTest, KeepsEveryVersionAndWhichWriteMadeIt) {
    ASSERT_TRUE(put("disks/d1/state", "delta"));
    ASSERT_TRUE(put("catalog", "catalogo"));
    ASSERT_TRUE(put_checkpoint("disks/d1/state", "full"));

    EXPECT_EQ(store.versions("disks/d1/state"),
              (std::vector<StoredVersion>{{1, record_bytes("delta"), false},
                                          {3, record_bytes("full"), true}}));
    EXPECT_EQ(run_task(store.history("disks/d1/state")), (Stamps{1, 3}));
    EXPECT_EQ(run_task(store.get_at("disks/d1/state", 1)), record_bytes("delta"));
    EXPECT_EQ(run_task(store.get("disks/d1/state")), record_bytes("full"));
    EXPECT_EQ(run_task(store.get_at("disks/d1/state", 2)),
              std::unexpected(StorageError::not_found()));
    EXPECT_EQ(run_task(store.history("disks/none")), Stamps{});
}

TEST_F(MemoryStoreTest, RemovalDropsTheHistoryToo) {
    ASSERT_TRUE(put("disks/d1/state", "a"));
    ASSERT_TRUE(put("disks/d1/dk", "k"));
    ASSERT_TRUE(put("disks/d2/state", "b"));
    ASSERT_TRUE(run_task(store.remove("disks/d2/state")));
    ASSERT_TRUE(run_task(store.remove_prefix_secure("disks/d1/")));

    for (const char* key : {"disks/d1/state", "disks/d1/dk", "disks/d2/state"}) {
        EXPECT_EQ(store.versions(key), std::vector<StoredVersion>{}) << key;
        EXPECT_EQ(run_task(store.history(key)), Stamps{}) << key;
    }
}

TEST_F(MemoryStoreTest, InjectedFailureIsAnsweredAndChangesNothingUntilHealed) {
    ASSERT_TRUE(put("disks/d1/state", "old"));
    const StorageError failure = StorageError::backend("disco pieno");
    const Bytes bytes = record_bytes("new");
    const struct {
        BlobStoreOperation op;
        std::function<Task<Result<void>>()> call;
    } writes[] = {
        {BlobStoreOperation::Put, [&] { return store.put("disks/d1/state", bytes); }},
        {BlobStoreOperation::PutCheckpoint,
         [&] { return store.put_checkpoint("disks/d1/state", bytes); }},
        {BlobStoreOperation::Remove, [&] { return store.remove("disks/d1/state"); }},
        {BlobStoreOperation::RemovePrefix, [&] { return store.remove_prefix("disks/"); }},
        {BlobStoreOperation::RemovePrefixSecure,
         [&] { return store.remove_prefix_secure("disks/"); }},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(static_cast<int>(write.op));
        const std::uint64_t calls_before = store.calls(write.op);
        store.fail(write.op, failure);
        EXPECT_EQ(run_task(write.call()), std::unexpected(failure));
        EXPECT_EQ(run_task(write.call()), std::unexpected(failure));
        EXPECT_EQ(store.versions("disks/d1/state").size(), 1u);
        EXPECT_EQ(store.calls(write.op), calls_before + 2);
        store.heal(write.op);
    }

    for (const BlobStoreOperation op :
         {BlobStoreOperation::Get, BlobStoreOperation::History, BlobStoreOperation::GetAt}) {
        store.fail(op, StorageError::offline());
    }
    EXPECT_EQ(run_task(store.get("disks/d1/state")), std::unexpected(StorageError::offline()));
    EXPECT_EQ(run_task(store.history("disks/d1/state")), std::unexpected(StorageError::offline()));
    EXPECT_EQ(run_task(store.get_at("disks/d1/state", 1)),
              std::unexpected(StorageError::offline()));
    store.heal(BlobStoreOperation::Get);
    EXPECT_EQ(run_task(store.get("disks/d1/state")), record_bytes("old"));
    EXPECT_EQ(run_task(store.history("disks/d1/state")), std::unexpected(StorageError::offline()));
}

TEST_F(MemoryStoreTest, CountsCallsPerOperationButNotInspection) {
    ASSERT_TRUE(put("catalog", "a"));
    ASSERT_TRUE(put_checkpoint("catalog", "b"));
    (void)run_task(store.get("catalog"));
    (void)run_task(store.get("missing"));
    (void)store.versions("catalog");

    EXPECT_EQ(store.calls(BlobStoreOperation::Put), 1u);
    EXPECT_EQ(store.calls(BlobStoreOperation::PutCheckpoint), 1u);
    EXPECT_EQ(store.calls(BlobStoreOperation::Get), 2u);
    EXPECT_EQ(store.calls(BlobStoreOperation::Remove), 0u);
}

}  // namespace
}  // namespace velmora::storage::memory_store_test
