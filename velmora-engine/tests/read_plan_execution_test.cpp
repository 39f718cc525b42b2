#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>
#include <velmora/engine/read_ahead.hpp>
#include <velmora/engine/read_plan_execution.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "content_fixtures.hpp"
#include "disk_samples.hpp"
#include "in_flight_backend.hpp"

namespace velmora::engine::read_plan_execution_test {
namespace {

using storage::BackendOperation;
using storage::Fault;
using storage::StorageError;
using storage::testing::run_task;
using Bytes = std::vector<std::uint8_t>;

// A disk with one fragment per chunk (1+0) on an in-memory back end behind a fault wrapper,
// so each chunk load is one fragment read.
class ReadPlanExecutionTest : public ::testing::Test {
  protected:
    ReadPlanExecutionTest() {
        disk_.backends = {faulty_};
        disk_.data_count = 1;
        disk_.parity_count = 0;
    }

    // The plan of the whole node, built as a read of the file builds it.
    ReadPlan whole_plan(const state::FileNode& node) {
        return node_read_plan(disk_, node, 0, node.size);
    }

    std::shared_ptr<storage::MemoryBackend> memory_ =
        std::make_shared<storage::MemoryBackend>("mem:a");
    std::shared_ptr<storage::FaultyBackend> faulty_ =
        std::make_shared<storage::FaultyBackend>(memory_);
    state::OpenDisk disk_ = state::testing::empty_disk();
};

TEST_F(ReadPlanExecutionTest, ChunksThatFinishOutOfOrderAreAssembledInFileOrder) {
    const Bytes content = testing::random_bytes(900, 1);
    const state::FileNode node = testing::sealed_node(disk_, content, {300, 300, 300});
    // The first two fragment reads wait, so the third chunk is the first to arrive.
    faulty_->add_fault(BackendOperation::GetWithHint,
                       Fault::delay(std::chrono::milliseconds(30)).times(2));
    EXPECT_EQ(run_task(execute_read_plan(whole_plan(node))), content);
}

TEST_F(ReadPlanExecutionTest, EachEntryGivesOnlyItsWantedBytes) {
    const Bytes content = testing::random_bytes(900, 2);
    const state::FileNode node = testing::sealed_node(disk_, content, {300, 300, 300});
    ReadPlan plan = whole_plan(node);
    const ReadPlanEntry first = plan.entries[0];
    const ReadPlanEntry second = plan.entries[1];
    plan.entries[0].begin = 290;
    plan.entries[1].begin = 5;
    plan.entries[1].end = 5;
    plan.entries[2].end = 10;
    // An entry reaching past its chunk's bytes stops at their end; one starting past them
    // gives nothing.
    plan.entries.push_back(
        {.begin = 250, .end = 1000, .chunk = first.chunk, .placement = first.placement});
    plan.entries.push_back(
        {.begin = 400, .end = 1000, .chunk = second.chunk, .placement = second.placement});

    Bytes expected(content.begin() + 290, content.begin() + 300);
    expected.insert(expected.end(), content.begin() + 600, content.begin() + 610);
    expected.insert(expected.end(), content.begin() + 250, content.begin() + 300);
    EXPECT_EQ(run_task(execute_read_plan(std::move(plan))), expected);
}

TEST_F(ReadPlanExecutionTest, PlanWithoutEntriesGivesNoBytes) {
    EXPECT_EQ(run_task(execute_read_plan(
                  ReadPlan{.entries = {}, .fetch = fetch_context(disk_), .total = 0})),
              Bytes{});
}

TEST_F(ReadPlanExecutionTest, EarliestFailingEntryGivesTheError) {
    const Bytes content = testing::random_bytes(900, 3);
    const state::FileNode node = testing::sealed_node(disk_, content, {300, 300, 300});
    ReadPlan plan = whole_plan(node);
    // The second entry fails late (its fragment is gone and its read waits); the third fails
    // at once (nothing holds it).
    (void)run_task(memory_->remove(plan.entries[1].placement->fragments[0].object_key));
    plan.entries[2].placement.reset();
    faulty_->add_fault(BackendOperation::GetWithHint,
                       Fault::delay(std::chrono::milliseconds(30)).after(1).times(1));

    const auto read = run_task(execute_read_plan(std::move(plan)));
    ASSERT_FALSE(read);
    ASSERT_EQ(read.error().kind(), state::CoreError::Kind::Storage);
    EXPECT_EQ(read.error().payload_if<StorageError>()->kind,
              storage::StorageErrorKind::FragmentsUnavailable);
}

TEST_F(ReadPlanExecutionTest, OneFailingLoadFailsTheWholeRead) {
    const Bytes content = testing::random_bytes(900, 4);
    const state::FileNode node = testing::sealed_node(disk_, content, {300, 300, 300});
    ReadPlan plan = whole_plan(node);
    plan.entries[1].placement.reset();
    EXPECT_EQ(run_task(execute_read_plan(std::move(plan))),
              std::unexpected(state::CoreError(state::CoreError::Kind::ChunkMissing)));
}

TEST_F(ReadPlanExecutionTest, NeverMoreThanSixteenLoadsRunAtOnce) {
    auto counted =
        std::make_shared<testing::InFlightBackend>(memory_, std::chrono::milliseconds(20));
    disk_.backends = {counted};
    const Bytes content = testing::random_bytes(40 * 100, 5);
    const state::FileNode node =
        testing::sealed_node(disk_, content, std::vector<std::size_t>(40, 100));

    EXPECT_EQ(run_task(execute_read_plan(whole_plan(node))), content);
    EXPECT_EQ(counted->gets(), 40u);
    EXPECT_EQ(counted->peak(), 16u);
    EXPECT_EQ(counted->running(), 0u);
}

TEST_F(ReadPlanExecutionTest, AReadIntoTheCallersBufferGivesTheCountWritten) {
    const Bytes content = testing::random_bytes(900, 6);
    const state::FileNode node = testing::sealed_node(disk_, content, {300, 300, 300});
    Bytes buffer(700, 0xee);
    EXPECT_EQ(run_task(execute_read_plan_into(node_read_plan(disk_, node, 250, 600), buffer)),
              600u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 600, content.begin() + 250));
    EXPECT_EQ(buffer[600], 0xee);
}

// The copy on the calling thread serves a plan only when the plaintext cache holds every chunk
// of its entries, and otherwise leaves the plan and the buffer as they were; the loads ahead
// are load_plan_ahead's.
TEST_F(ReadPlanExecutionTest, ACachedPlanIsCopiedAtOnceAndAnyMissLeavesItToTheRuntime) {
    auto counted = std::make_shared<testing::InFlightBackend>(memory_);
    disk_.backends = {counted};
    const Bytes content = testing::random_bytes(900, 8);
    const state::FileNode node = testing::sealed_node(disk_, content, {300, 300, 300});
    // Bytes 250 to 550, from the first two chunks, the third to be loaded ahead.
    const auto plan_of_middle = [&] {
        return node_read_plan(disk_, node, 250, 300, AheadRange{.begin = 600, .end = 900});
    };
    Bytes buffer(500, 0xee);

    ReadPlan cold = plan_of_middle();
    EXPECT_EQ(copy_cached_plan(cold, buffer), std::nullopt);
    EXPECT_EQ(buffer, Bytes(500, 0xee));
    ASSERT_EQ(run_task(execute_read_plan_into(node_read_plan(disk_, node, 250, 300), buffer)),
              300u);
    EXPECT_FALSE(disk_.plain_cache->get(node.chunks[2].id));
    const std::uint64_t gets = counted->gets();

    buffer.assign(500, 0xee);
    ReadPlan warm = plan_of_middle();
    EXPECT_EQ(copy_cached_plan(warm, buffer), 300u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 300, content.begin() + 250));
    EXPECT_EQ(buffer[300], 0xee);
    EXPECT_EQ(counted->gets(), gets);
    run_task([](ReadPlan plan) -> Task<bool> {
        co_await load_plan_ahead(std::move(plan));
        co_return true;
    }(std::move(warm)));
    EXPECT_TRUE(disk_.plain_cache->get(node.chunks[2].id));

    disk_.plain_cache->remove(node.chunks[1].id);
    buffer.assign(500, 0xee);
    ReadPlan missing = plan_of_middle();
    EXPECT_EQ(copy_cached_plan(missing, buffer), std::nullopt);
    EXPECT_EQ(buffer, Bytes(500, 0xee));
}

// A held plan points into the cache's own plaintexts, each chunk's wanted part in file order,
// and keeps them alive after the cache lets them go.
TEST_F(ReadPlanExecutionTest, ACachedPlanIsHeldWhereTheCacheKeepsItsBytes) {
    const Bytes content = testing::random_bytes(900, 9);
    const state::FileNode node = testing::sealed_node(disk_, content, {300, 300, 300});
    ReadPlan cold = node_read_plan(disk_, node, 250, 300);
    EXPECT_FALSE(hold_cached_plan(cold));
    ASSERT_TRUE(run_task(execute_read_plan(node_read_plan(disk_, node, 250, 300))));

    ReadPlan warm = node_read_plan(disk_, node, 250, 300);
    auto held = hold_cached_plan(warm);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->parts.size(), 2u);
    EXPECT_EQ(held->parts[0].data(),
              disk_.plain_cache->get(node.chunks[0].id)->bytes().data() + 250);
    EXPECT_EQ(held->parts[0].size(), 50u);
    EXPECT_EQ(held->parts[1].size(), 250u);
    disk_.plain_cache->remove(node.chunks[0].id);
    disk_.plain_cache->remove(node.chunks[1].id);
    Bytes joined(held->parts[0].begin(), held->parts[0].end());
    joined.insert(joined.end(), held->parts[1].begin(), held->parts[1].end());
    EXPECT_EQ(joined, Bytes(content.begin() + 250, content.begin() + 550));
}

// The file read in requests that follow one another, as the drive reads it: each planned with
// the open's read-ahead and carried out into a request buffer; what the requests gave, in order.
Task<Bytes> read_in_order(const state::OpenDisk& disk, const state::FileNode& node,
                          std::uint64_t request, std::uint64_t until) {
    ReadAhead read_ahead;
    Bytes read;
    Bytes buffer(request);
    for (std::uint64_t offset = 0; offset < until; offset += request) {
        ReadPlan plan =
            node_read_plan(disk, node, offset, request, read_ahead.next(offset, request));
        read_ahead.listed(plan.ahead_end);
        const auto got = co_await execute_read_plan_into(std::move(plan), buffer);
        EXPECT_TRUE(got);
        if (!got) break;
        read.insert(read.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    co_return read;
}

TEST_F(ReadPlanExecutionTest, SequentialReadsLoadAheadAndGiveTheFileUnchanged) {
    auto counted = std::make_shared<testing::InFlightBackend>(memory_);
    disk_.backends = {counted};
    const Bytes content = testing::random_bytes(40 * 100, 7);
    const state::FileNode node =
        testing::sealed_node(disk_, content, std::vector<std::size_t>(40, 100));

    // The first request loads its chunk and the next kReadAheadChunks in the background.
    EXPECT_EQ(run_task(read_in_order(disk_, node, 30, 30)),
              Bytes(content.begin(), content.begin() + 30));
    EXPECT_EQ(counted->gets(), 1 + kReadAheadChunks);

    // Requests that cross chunk ends, meeting loads ahead still running: each chunk is
    // fetched once, and every byte comes back in place.
    disk_.plain_cache = std::make_shared<state::PlainChunkCache>();
    const std::uint64_t before = counted->gets();
    EXPECT_EQ(run_task(read_in_order(disk_, node, 30, content.size())), content);
    EXPECT_EQ(counted->gets() - before, 40u);
    EXPECT_EQ(disk_.plain_cache->stats().misses, 40u);
}

}  // namespace
}  // namespace velmora::engine::read_plan_execution_test
