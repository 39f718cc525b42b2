/*
 * Checks a backend that wraps another one, counts the calls to each operation and hands on the
 * results. The operations run in a fixed order over three small objects, and the counters are
 * compared at the end, so a call added above must also be added to the expected table.
 */
#include <gtest/gtest.h>

#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/backend_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::counting_backend_test {
namespace {

using namespace testing;  // run_task, bytes_of
using Op = BackendOperation;

TEST(CountingBackendTest, CountsEachOperationAndPassesItsResultOn) {
    auto inner = std::make_shared<MemoryBackend>("mem:1");
    CountingBackend counting(inner);
    const std::vector<std::uint8_t> bytes = bytes_of("dati");

    EXPECT_EQ(counting.id(), "mem:1");
    ASSERT_TRUE(run_task(counting.put("a", bytes)));
    ASSERT_TRUE(run_task(counting.put_returning_id("b", bytes)));
    ASSERT_TRUE(run_task(counting.put_returning_id("c", bytes)));
    EXPECT_EQ(run_task(counting.get("a")), bytes);
    // A call that ends in an error is counted like any other, and the error arrives unchanged.
    EXPECT_EQ(run_task(counting.get_with_hint("missing", "id")),
              std::unexpected(StorageError::not_found()));
    EXPECT_TRUE(run_task(counting.remove("c")));
    EXPECT_EQ(run_task(counting.list("")), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(run_task(counting.quota()));
    EXPECT_TRUE(run_task(counting.remove_prefix("a")));
    EXPECT_TRUE(run_task(counting.remove_prefix_secure("b")));
    // Asks the inner backend directly: this shows that both prefix removals reached it, and it
    // keeps the List counter at 1.
    EXPECT_EQ(run_task(inner->list("")), std::vector<std::string>{});

    // Each operation has its own counter: the two calls that return an id do not add to Put.
    const std::pair<Op, std::uint64_t> expected[] = {
        {Op::Put, 1},         {Op::PutReturningId, 2}, {Op::Get, 1},
        {Op::GetWithHint, 1}, {Op::Remove, 1},         {Op::Quota, 1},
        {Op::List, 1},        {Op::RemovePrefix, 1},   {Op::RemovePrefixSecure, 1},
    };
    for (const auto& [operation, calls] : expected) {
        EXPECT_EQ(counting.calls(operation), calls) << static_cast<int>(operation);
    }
}

}  // namespace
}  // namespace velmora::storage::counting_backend_test
