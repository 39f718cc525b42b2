#include <gtest/gtest.h>

#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/backend_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::memory_backend_test {
namespace {

using namespace testing;  // run_task and the contract suite

struct MemoryBackendMaker {
    std::shared_ptr<StorageBackend> make() { return std::make_shared<MemoryBackend>("mem:prova"); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, BackendContract, MemoryBackendMaker);

TEST(MemoryBackendTest, AnswersItsIdAndTheQuotaLastSet) {
    MemoryBackend backend("mem:prova");
    EXPECT_EQ(backend.id(), "mem:prova");
    EXPECT_EQ(run_task(backend.quota()), QuotaInfo{});

    const QuotaInfo quota{.used = 10, .total = 100, .free = std::nullopt};
    backend.set_quota(quota);
    EXPECT_EQ(run_task(backend.quota()), quota);
}

}  // namespace
}  // namespace velmora::storage::memory_backend_test
