/*
 * Checks a set that runs several transfers at once and hands back each result with the tag it was
 * started under. A caller starts transfers, then awaits next_finished() while pending() is above
 * zero. Results come in order of completion, an exception becomes a backend error, and destroying
 * the set cancels whatever is still running.
 */
#include "transfer_set.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <stdexcept>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::transfer_set_test {
namespace {

using testing::run_task;
using namespace std::chrono_literals;
using Tags = std::vector<std::size_t>;

Task<Result<int>> after(std::chrono::milliseconds wait, int value) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return value;
}

Task<Result<int>> throwing() {
    throw std::runtime_error("rotto");
    // Never reached, but it makes the function a coroutine, so the exception arises inside the
    // task and not at the call.
    co_return 0;
}

TEST(TransferSetTest, ResultsArriveInOrderOfCompletion) {
    const Tags tags = run_task([]() -> Task<Tags> {
        TransferSet<int> set(co_await boost::asio::this_coro::executor, 3);
        set.start(0, after(30ms, 10));
        set.start(1, after(1ms, 11));
        set.start(2, after(15ms, 12));
        Tags tags;
        while (set.pending() > 0) {
            const auto finished = co_await set.next_finished();
            // Each value is 10 plus its tag, so a result delivered under the wrong tag would be
            // noticed.
            EXPECT_EQ(finished.result, static_cast<int>(10 + finished.tag));
            tags.push_back(finished.tag);
        }
        co_return tags;
    }());
    EXPECT_EQ(tags, (Tags{1, 2, 0}));
}

TEST(TransferSetTest, ThrowingTransferIsABackendFailure) {
    const auto failure = run_task([]() -> Task<Result<int>> {
        TransferSet<int> set(co_await boost::asio::this_coro::executor, 1);
        set.start(0, throwing());
        co_return (co_await set.next_finished()).result;
    }());
    EXPECT_EQ(failure, std::unexpected(StorageError::backend("trasferimento interrotto: rotto")));
}

TEST(TransferSetTest, DroppingTheSetCancelsWhatIsPending) {
    auto faulty = std::make_shared<FaultyBackend>(std::make_shared<MemoryBackend>("local"));
    // The first list call goes through and the later ones hang until cancelled.
    faulty->add_fault(BackendOperation::List, Fault::hang().after(1));
    const bool first_listed = run_task([](std::shared_ptr<FaultyBackend> backend) -> Task<bool> {
        TransferSet<std::vector<std::string>> set(co_await boost::asio::this_coro::executor, 3);
        for (std::size_t tag = 0; tag < 3; ++tag) set.start(tag, backend->list(""));
        // Returning here destroys the set while two of the three listings still hang, which
        // accounts for the two cancellations counted below.
        co_return (co_await set.next_finished()).result.has_value();
    }(faulty));
    EXPECT_TRUE(first_listed);
    EXPECT_EQ(faulty->cancellations(), 2u);
}

}  // namespace
}  // namespace velmora::storage::transfer_set_test
