#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>
#include <velmora/engine/fragment_deletions.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "placed_disk.hpp"

namespace velmora::engine {
namespace {

using storage::BackendOperation;
using storage::Fault;
using storage::StorageError;
using storage::testing::run_task;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class FragmentDeletionsTest : public ::testing::Test {
  protected:
    FragmentDeletionsTest() {
        for (const char* id : {"mem:a", "mem:b"}) {
            backends.push_back(testing::test_backend(id));
            list.push_back(backends.back().counting);
        }
    }

    void store(std::size_t backend, const std::string& key) {
        ASSERT_TRUE(run_task(backends[backend].memory->put(key, testing::random_content(1, 4))));
    }

    std::vector<storage::Result<void>> drive(std::vector<FragmentDeletion> items,
                                             std::uint64_t total, std::size_t in_flight = 16) {
        std::vector<storage::Result<void>> outcomes;
        const state::ProgressCallback record = [this](std::uint64_t done, std::uint64_t of) {
            progress.emplace_back(done, of);
        };
        const DeletionSink collect = [&](storage::Result<void> outcome) {
            outcomes.push_back(std::move(outcome));
        };
        const auto driven = [&]() -> Task<bool> {
            co_await drive_fragment_deletions(list, std::move(items), in_flight, finished, total,
                                              record, collect);
            co_return true;
        };
        EXPECT_TRUE(run_task(driven()));
        return outcomes;
    }

    std::vector<testing::TestBackend> backends;
    state::BackendList list;
    std::atomic<std::uint64_t> finished{0};
    Progress progress;
};

TEST_F(FragmentDeletionsTest, AFailureIsYieldedAndTheRestStillGo) {
    store(0, "k1");
    store(1, "k2");
    store(0, "k3");
    backends[1].faulty->add_fault(BackendOperation::Remove,
                                  Fault::fail(StorageError::backend("negato")));

    const auto outcomes = drive({{0, "k1"}, {1, "k2"}, {0, "k3"}}, 3);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(std::ranges::count(outcomes, storage::Result<void>{}), 2);
    EXPECT_EQ(std::ranges::count(outcomes, storage::Result<void>(
                                               std::unexpected(StorageError::backend("negato")))),
              1);
    EXPECT_EQ(run_task(backends[0].memory->list("k")).value(), std::vector<std::string>{});
    EXPECT_EQ(run_task(backends[1].memory->list("k")).value(), std::vector<std::string>{"k2"});
    EXPECT_EQ(progress, (Progress{{3, 3}}));
}

TEST_F(FragmentDeletionsTest, SharedCountReportsEveryEightAndAtTheTotal) {
    std::vector<FragmentDeletion> items;
    for (int i = 0; i < 10; ++i)
        items.push_back({static_cast<std::size_t>(i % 2), std::to_string(i)});
    // Another stream already counted five of the twenty.
    finished = 5;
    EXPECT_EQ(drive(items, 20, 3).size(), 10u);
    EXPECT_EQ(finished.load(), 15u);
    EXPECT_EQ(progress, (Progress{{8, 20}}));
    EXPECT_EQ(backends[0].counting->calls(BackendOperation::Remove), 5u);
    EXPECT_EQ(backends[1].counting->calls(BackendOperation::Remove), 5u);
}

TEST_F(FragmentDeletionsTest, NoItemsEndAtOnce) {
    EXPECT_TRUE(drive({}, 0).empty());
    EXPECT_TRUE(progress.empty());
}

}  // namespace
}  // namespace velmora::engine
