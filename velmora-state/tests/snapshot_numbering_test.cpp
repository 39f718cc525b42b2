/*
 * Checks how snapshots read from storage get distinct sequence numbers and which number comes
 * next. Each case builds records from number and time pairs, has them numbered in place, then
 * compares the list order, the numbers and the returned next value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>
#include <velmora/state/snapshot_numbering.hpp>

namespace velmora::state::snapshot_numbering_test {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Loaded {
    std::uint64_t seq;
    std::uint64_t created_at;
};

struct NumberingCase {
    const char* name;
    std::vector<Loaded> loaded;
    std::uint64_t stored_next;
    std::vector<Loaded> numbered;  // in list order after numbering
    std::uint64_t next;
};

class SnapshotNumberingTest : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(SnapshotNumberingTest, GivesDistinctNumbersAndTheNextOne) {
    std::vector<SnapshotRecord> snapshots;
    for (const Loaded& loaded : GetParam().loaded) {
        SnapshotRecord record;
        // The label repeats the time, so a record whose fields were mixed up during reordering is
        // caught below.
        record.label = std::to_string(loaded.created_at);
        record.created_at = loaded.created_at;
        record.seq = loaded.seq;
        snapshots.push_back(std::move(record));
    }
    EXPECT_EQ(number_loaded_snapshots(snapshots, GetParam().stored_next), GetParam().next);
    ASSERT_EQ(snapshots.size(), GetParam().numbered.size());
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        EXPECT_EQ(snapshots[i].seq, GetParam().numbered[i].seq) << i;
        EXPECT_EQ(snapshots[i].created_at, GetParam().numbered[i].created_at) << i;
        EXPECT_EQ(snapshots[i].label, std::to_string(snapshots[i].created_at)) << i;
    }
}

// A zero or a shared number renumbers the whole list by time from 1: times 30, 10, 20 become 1 for
// 10, 2 for 20, 3 for 30. The next number is then the larger of 4 and the stored one, so a stored
// 2 gives 4 and a stored 9 gives 9. Distinct nonzero numbers are left alone, even out of time
// order: 9 and 2 stay and 10 follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotNumberingTest,
    ::testing::Values(
        NumberingCase{
            "ZeroRenumbersByTime", {{5, 30}, {0, 10}, {7, 20}}, 2, {{1, 10}, {2, 20}, {3, 30}}, 4},
        NumberingCase{
            "StoredNextLargerWins", {{5, 30}, {0, 10}, {7, 20}}, 9, {{1, 10}, {2, 20}, {3, 30}}, 9},
        NumberingCase{"SharedNumberRenumbers", {{3, 20}, {3, 10}}, 0, {{1, 10}, {2, 20}}, 3},
        NumberingCase{"EqualTimesKeepListOrder",
                      {{0, 10}, {4, 10}, {4, 5}},
                      0,
                      {{1, 5}, {2, 10}, {3, 10}},
                      4},
        NumberingCase{"DistinctNumbersStay", {{9, 10}, {2, 20}}, 0, {{9, 10}, {2, 20}}, 10},
        NumberingCase{"NoSnapshotStartsAtOne", {}, 0, {}, 1},
        NumberingCase{"LargestNumberSaturates", {{kMax, 10}}, 0, {{kMax, 10}}, kMax}),
    [](const auto& info) { return std::string(info.param.name); });

// Wrapping past the largest value would give 0, which loading takes as a reason to renumber.
TEST(FollowingSnapshotSeqTest, CountsUpAndStopsAtTheLargestValue) {
    EXPECT_EQ(following_snapshot_seq(1), 2u);
    EXPECT_EQ(following_snapshot_seq(kMax - 1), kMax);
    EXPECT_EQ(following_snapshot_seq(kMax), kMax);
}

}  // namespace
}  // namespace velmora::state::snapshot_numbering_test
