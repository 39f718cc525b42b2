#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/backend_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::faulty_backend_test {
namespace {

using namespace testing;  // run_task, bytes_of
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using Op = BackendOperation;
using Bytes = std::vector<std::uint8_t>;

class FaultyBackendTest : public ::testing::Test {
  protected:
    FaultyBackendTest() { EXPECT_TRUE(run_task(inner->put("k", stored))); }

    // The get, or nothing when it was still running after `limit` and was cancelled.
    std::optional<Result<Bytes>> get_within(std::chrono::milliseconds limit) {
        return run_task(
            [](FaultyBackend& backend, auto limit) -> Task<std::optional<Result<Bytes>>> {
                boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
                auto first =
                    co_await (backend.get("k") || timer.async_wait(boost::asio::use_awaitable));
                if (first.index() == 0) co_return std::get<0>(std::move(first));
                co_return std::nullopt;
            }(faulty, limit));
    }

    const Bytes stored = bytes_of("contenuto");
    std::shared_ptr<MemoryBackend> inner = std::make_shared<MemoryBackend>("mem:1");
    FaultyBackend faulty{inner};
};

TEST_F(FaultyBackendTest, FaultsHitTheirWindowOfCallsInTheOrderAdded) {
    faulty.add_fault(Op::Get, Fault::fail(StorageError::not_found()).after(1).times(2));
    faulty.add_fault(Op::Get, Fault::fail(StorageError::offline()).after(4));
    const auto not_found = std::unexpected(StorageError::not_found());
    const auto offline = std::unexpected(StorageError::offline());
    const std::vector<Result<Bytes>> expected{stored, not_found, not_found,
                                              stored, offline,   offline};
    for (std::size_t call = 0; call < expected.size(); ++call) {
        EXPECT_EQ(run_task(faulty.get("k")), expected[call]) << "call " << call + 1;
    }
    // Other operations keep their own count and have no fault.
    EXPECT_EQ(run_task(faulty.get_with_hint("k", std::nullopt)), stored);

    faulty.clear_faults();
    EXPECT_EQ(run_task(faulty.get("k")), stored);
}

TEST_F(FaultyBackendTest, RefusedSpaceStoresNothing) {
    faulty.add_fault(Op::PutReturningId, Fault::refuse_space());
    const Bytes bytes = bytes_of("nuovo");
    const auto refused = run_task(faulty.put_returning_id("n", bytes));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "backend: spazio esaurito sul supporto");
    EXPECT_EQ(run_task(inner->get("n")), std::unexpected(StorageError::not_found()));
    EXPECT_TRUE(run_task(faulty.put("n", bytes)));
}

TEST_F(FaultyBackendTest, CorruptsOneByteOfWhatGetReturns) {
    faulty.add_fault(Op::GetWithHint, Fault::corrupt_byte(stored.size() + 2).times(1));
    const Result<Bytes> damaged = run_task(faulty.get_with_hint("k", std::nullopt));
    ASSERT_TRUE(damaged);
    ASSERT_EQ(damaged->size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ((*damaged)[i] != stored[i], i == 2) << i;
    }
    EXPECT_EQ(run_task(faulty.get_with_hint("k", std::nullopt)), stored);
}

TEST_F(FaultyBackendTest, DelayedCallAnswersAfterItsDelay) {
    faulty.add_fault(Op::Get, Fault::delay(20ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get_within(10s), stored);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_EQ(faulty.cancellations(), 0u);
}

TEST_F(FaultyBackendTest, CancelledHangOrDelayIsCounted) {
    for (const Fault& fault : {Fault::hang(), Fault::delay(1h)}) {
        faulty.clear_faults();
        faulty.add_fault(Op::Get, fault);
        EXPECT_FALSE(get_within(5ms).has_value());
    }
    EXPECT_EQ(faulty.cancellations(), 2u);
}

}  // namespace
}  // namespace velmora::storage::faulty_backend_test
