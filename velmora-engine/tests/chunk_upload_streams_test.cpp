/*
 * Runs two coroutines that put sealed chunks on storage: one places a batch and returns either all
 * the placements or an error, the other works through pending uploads and hands each result to a
 * callback. Puts go through the in-flight counter, then the fault wrapper, then the memory store,
 * so a test can make a put fail and still see how many were tried and how many overlapped. The
 * back ends, counters and stop flag belong to the fixture, and run_task finishes the coroutine
 * before the checks read them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <vector>
#include <velmora/engine/chunk_upload_streams.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "in_flight_backend.hpp"
#include "state_samples.hpp"

namespace velmora::engine::chunk_upload_streams_test {
namespace {

using storage::BackendOperation;
using storage::Fault;
using storage::StorageError;
using storage::StorageErrorKind;
using storage::testing::run_task;
using Bytes = std::vector<std::uint8_t>;

// Length and value both follow the seed, so chunk 3 is 203 bytes of value 3, and bytes returned
// for the wrong chunk cannot compare equal.
Bytes sealed_bytes_of(std::uint8_t seed) {
    return Bytes(200 + seed, seed);
}

// One fragment per chunk (1+0) on an in-memory back end, behind a fault wrapper and an
// in-flight counter, so each chunk upload is one counted put.
class ChunkUploadStreamsTest : public ::testing::Test {
  protected:
    [[nodiscard]] UploadContext target() const {
        return UploadContext{storage::UploadTarget{{counted_}, 1, 0}, std::string(32, 'a')};
    }

    std::vector<NewChunk> new_chunks(std::uint8_t count) const {
        std::vector<NewChunk> chunks;
        for (std::uint8_t i = 0; i < count; ++i) {
            // The id comes from the index, not from hashing the bytes; the read-back check uses
            // the id's first byte to find the expected content.
            chunks.push_back(
                {state::testing::hash_of(i), std::make_shared<const Bytes>(sealed_bytes_of(i))});
        }
        return chunks;
    }

    std::vector<PendingUpload> pending(std::uint8_t count) const {
        std::vector<PendingUpload> items;
        for (std::uint8_t i = 0; i < count; ++i)
            items.push_back({state::testing::hash_of(i), sealed_bytes_of(i)});
        return items;
    }

    // The drain loop over the items, every result kept; `on_result` may set the stop flag.
    std::vector<DrainUploadResult> drain(std::vector<PendingUpload> items,
                                         std::function<void()> on_result = {}) {
        std::vector<DrainUploadResult> results;
        // The coroutine reaches its captures through this temporary closure, which lives to the
        // end of the full expression. Keeping the task to run it later would leave them dangling.
        run_task([&]() -> Task<bool> {
            co_await drain_upload_loop(std::move(items), target(), stop_, counters_, 16,
                                       [&](DrainUploadResult result) {
                                           // Stored before on_result runs, so the result that sets
                                           // the stop flag is kept too.
                                           results.push_back(std::move(result));
                                           if (on_result) on_result();
                                           return true;
                                       });
            co_return true;
        }());
        return results;
    }

    // Each wrapper is built from the member declared above it, so these three must stay in this
    // order.
    std::shared_ptr<storage::MemoryBackend> memory_ =
        std::make_shared<storage::MemoryBackend>("mem:a");
    std::shared_ptr<storage::FaultyBackend> faulty_ =
        std::make_shared<storage::FaultyBackend>(memory_);
    std::shared_ptr<testing::InFlightBackend> counted_ =
        std::make_shared<testing::InFlightBackend>(faulty_, std::chrono::milliseconds(10));
    std::atomic<bool> stop_{false};
    std::shared_ptr<UploadCounters> counters_ = std::make_shared<UploadCounters>();
};

TEST_F(ChunkUploadStreamsTest, NoNewChunkContactsNoBackEnd) {
    const auto placed = run_task(upload_new_chunks({}, target()));
    ASSERT_TRUE(placed);
    EXPECT_TRUE(placed->empty());
    EXPECT_EQ(counted_->puts(), 0u);
}

TEST_F(ChunkUploadStreamsTest, EveryChunkPlacedAtMostSixteenAtATime) {
    const auto placed = run_task(upload_new_chunks(new_chunks(40), target()));
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->size(), 40u);
    std::set<std::uint8_t> ids;
    for (const auto& [id, entry] : *placed) {
        ids.insert(id.bytes[0]);
        EXPECT_EQ(run_task(storage::get_chunk_fragments(target().target.backends, entry)),
                  sealed_bytes_of(id.bytes[0]));
    }
    EXPECT_EQ(ids.size(), 40u);
    // Equality catches both a broken limit and uploads run one by one; 40 chunks are enough to
    // fill all 16 places.
    EXPECT_EQ(counted_->peak(), 16u);
}

TEST_F(ChunkUploadStreamsTest, FirstFailureEndsTheWriteStreamWithoutPlacements) {
    // Two puts succeed and one fails, yet the caller gets only the error, not the two placements.
    faulty_->add_fault(BackendOperation::Put,
                       Fault::fail(StorageError::backend("disco pieno")).after(2).times(1));
    const auto placed = run_task(upload_new_chunks(new_chunks(20), target()));
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), StorageError::backend("disco pieno"));
    EXPECT_LT(counted_->puts(), 20u);  // the chunks after the dropped ones never started
}

TEST_F(ChunkUploadStreamsTest, DrainYieldsEveryResultWithAtMostTheLimitInFlight) {
    faulty_->add_fault(BackendOperation::Put,
                       Fault::fail(StorageError::offline()).after(5).times(1));
    const std::vector<DrainUploadResult> results = drain(pending(40));
    ASSERT_EQ(results.size(), 40u);
    std::size_t failed = 0;
    for (const DrainUploadResult& result : results) {
        if (result.placement) continue;
        ++failed;
        EXPECT_EQ(result.placement.error().kind, StorageErrorKind::Offline);
    }
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(counters_->peak.load(), 16u);
    // The failed upload must give its place back as well, or the count would end at 1.
    EXPECT_EQ(counters_->in_flight.load(), 0u);
}

TEST_F(ChunkUploadStreamsTest, DrainWithTheStopFlagSetStartsNothing) {
    stop_ = true;
    EXPECT_TRUE(drain(pending(5)).empty());
    EXPECT_EQ(counted_->puts(), 0u);
    EXPECT_EQ(counters_->peak.load(), 0u);
}

TEST_F(ChunkUploadStreamsTest, DrainStoppedMidwayFinishesWhatRunsAndTakesNoMore) {
    const std::vector<DrainUploadResult> results = drain(pending(40), [&] { stop_ = true; });
    // The first result sets the flag when 16 uploads have already started. Those 16 finish and
    // report, while the other 24 items are never taken.
    EXPECT_EQ(results.size(), 16u);
    EXPECT_EQ(counted_->puts(), 16u);
    for (const DrainUploadResult& result : results) EXPECT_TRUE(result.placement);
}

}  // namespace
}  // namespace velmora::engine::chunk_upload_streams_test
