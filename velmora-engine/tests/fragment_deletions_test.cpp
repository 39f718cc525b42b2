/*
 * Checks the driver that deletes a batch of fragments across several back ends. Each test builds a
 * list of items, a back end index with a key, and passes it to the fixture's drive, which runs the
 * driver to its end and returns the outcomes it yielded. Progress reports and the shared finished
 * count stay in the fixture, where the tests read them afterwards. The tests cover a failing back
 * end, a count shared with other work, keys that must be refused and an empty list.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>
#include <velmora/engine/fragment_deletions.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "placed_disk.hpp"

namespace velmora::engine::fragment_deletions_test {
namespace {

using storage::BackendOperation;
using storage::Fault;
using storage::StorageError;
using storage::testing::run_task;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A key of the form fragments are stored under, distinct for each n.
std::string fragment_key(unsigned n) {
    // Both ids are padded to 32 lowercase hex digits, so n = 10 ends in 31 zeros and an "a".
    return fmt::format("disks/{:032x}/obj/{:032x}", 7, n);
}

class FragmentDeletionsTest : public ::testing::Test {
  protected:
    FragmentDeletionsTest() {
        for (const char* id : {"mem:a", "mem:b"}) {
            backends.push_back(testing::test_backend(id));
            // Both vectors are filled in the same order, so an item's index picks the same back
            // end in list and in backends.
            list.push_back(backends.back().counting);
        }
    }

    void store(std::size_t backend, const std::string& key) {
        // Writes straight to the memory layer, so the put does not pass through the counting
        // wrapper that the driver is given.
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
        // The coroutine reaches items, outcomes and the callbacks by reference, so all of them
        // must live until run_task returns.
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
    // Passed to the driver by reference and not reset by drive, so a test can preset it to stand
    // for deletions counted elsewhere.
    std::atomic<std::uint64_t> finished{0};
    Progress progress;
};

TEST_F(FragmentDeletionsTest, AFailureIsYieldedAndTheRestStillGo) {
    store(0, fragment_key(1));
    store(1, fragment_key(2));
    store(0, fragment_key(3));
    backends[1].faulty->add_fault(BackendOperation::Remove,
                                  Fault::fail(StorageError::backend("negato")));

    const auto outcomes =
        drive({{0, fragment_key(1)}, {1, fragment_key(2)}, {0, fragment_key(3)}}, 3);
    ASSERT_EQ(outcomes.size(), 3u);
    // Outcomes are counted by value, not compared by position, so the test does not depend on the
    // order in which deletions finish.
    EXPECT_EQ(std::ranges::count(outcomes, storage::Result<void>{}), 2);
    EXPECT_EQ(std::ranges::count(outcomes, storage::Result<void>(
                                               std::unexpected(StorageError::backend("negato")))),
              1);
    EXPECT_EQ(run_task(backends[0].memory->list("disks/")).value(), std::vector<std::string>{});
    EXPECT_EQ(run_task(backends[1].memory->list("disks/")).value(),
              std::vector<std::string>{fragment_key(2)});
    // The failed deletion counts as finished too; otherwise the count would stop at 2 and the
    // total of 3 would not be reported.
    EXPECT_EQ(progress, (Progress{{3, 3}}));
}

TEST_F(FragmentDeletionsTest, SharedCountReportsEveryEightAndAtTheTotal) {
    std::vector<FragmentDeletion> items;
    for (unsigned i = 0; i < 10; ++i)
        items.push_back({static_cast<std::size_t>(i % 2), fragment_key(i)});
    // Another stream already counted five of the twenty.
    finished = 5;
    EXPECT_EQ(drive(items, 20, 3).size(), 10u);
    EXPECT_EQ(finished.load(), 15u);
    // The count runs from 6 to 15. It passes 8, the only multiple of eight in that span, and does
    // not reach the total of 20, so there is exactly one report.
    EXPECT_EQ(progress, (Progress{{8, 20}}));
    EXPECT_EQ(backends[0].counting->calls(BackendOperation::Remove), 5u);
    EXPECT_EQ(backends[1].counting->calls(BackendOperation::Remove), 5u);
}

// A local back end and the record store share one folder: only a fragment's key may go.
TEST_F(FragmentDeletionsTest, KeysNotOfAFragmentAreRefusedAndKept) {
    // Near misses stand beside plain names: a wrong last part, uppercase hex digits, an extra "/x"
    // at the end, and a key that lost its first letter and starts with "isks/".
    const std::vector<std::string> refused = {
        "account",
        "./account",
        "catalog",
        "disks/" + std::string(32, 'a') + "/state",
        "disks/" + std::string(32, 'A') + "/obj/" + std::string(32, 'a'),
        fragment_key(1) + "/x",
        fragment_key(1).substr(1)};
    std::vector<FragmentDeletion> items;
    for (const std::string& key : refused) {
        store(0, key);
        items.push_back({0, key});
    }

    const auto outcomes = drive(items, refused.size());
    EXPECT_EQ(std::ranges::count(
                  outcomes, storage::Result<void>(std::unexpected(StorageError::invalid_input()))),
              static_cast<std::ptrdiff_t>(refused.size()));
    // The refusal comes before the back end is called at all, so the stored objects stay where
    // they are.
    EXPECT_EQ(backends[0].counting->calls(BackendOperation::Remove), 0u);
}

TEST_F(FragmentDeletionsTest, NoItemsEndAtOnce) {
    EXPECT_TRUE(drive({}, 0).empty());
    // With nothing to delete, finished and total are both 0, yet this match does not produce a
    // report.
    EXPECT_TRUE(progress.empty());
}

}  // namespace
}  // namespace velmora::engine::fragment_deletions_test
