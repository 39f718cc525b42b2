#include <gtest/gtest.h>

#include <cstdint>
#include <vector>
#include <velmora/state/snapshot_thinning.hpp>

namespace velmora::state::snapshot_thinning_test {
namespace {

constexpr AutoSnapshotRetention kRetention{
    .keep_all_age = 3600, .hourly_age = 86400, .daily_age = 604800, .weekly_age = 2592000};

// 360000000 starts a clock hour; `now` is 2 h 40 min later, so ages 7800 and 9600 share it.
constexpr std::uint64_t kNow = 360009600;
constexpr std::uint64_t kDay = 86400;

struct Taken {
    std::uint64_t seq;
    std::uint64_t age;  // created at kNow - age
    bool automatic = true;
};

SnapshotRecord record(std::uint64_t seq, std::uint64_t created_at, bool automatic) {
    SnapshotRecord snapshot;
    snapshot.label = automatic ? "" : "mano";
    snapshot.created_at = created_at;
    snapshot.automatic = automatic;
    snapshot.seq = seq;
    return snapshot;
}

std::vector<SnapshotRecord> records(const std::vector<Taken>& taken) {
    std::vector<SnapshotRecord> snapshots;
    for (const Taken& snapshot : taken) {
        snapshots.push_back(record(snapshot.seq, kNow - snapshot.age, snapshot.automatic));
    }
    return snapshots;
}

std::vector<std::uint64_t> seqs(const std::vector<SnapshotRecord>& snapshots) {
    std::vector<std::uint64_t> numbers;
    for (const SnapshotRecord& snapshot : snapshots) numbers.push_back(snapshot.seq);
    return numbers;
}

struct ThinningCase {
    const char* name;
    std::vector<Taken> taken;  // in list order
    std::vector<std::uint64_t> kept;
};

class SnapshotThinningTest : public ::testing::TestWithParam<ThinningCase> {};

TEST_P(SnapshotThinningTest, KeepsWhatTheRetentionAllows) {
    std::vector<SnapshotRecord> snapshots = records(GetParam().taken);
    const std::size_t before = snapshots.size();
    const std::size_t removed = thin_auto_snapshots(snapshots, kNow, kRetention);
    EXPECT_EQ(seqs(snapshots), GetParam().kept);
    EXPECT_EQ(removed, before - snapshots.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotThinningTest,
    ::testing::Values(
        // 10 min, 2 h 10 min, 2 h 40 min (same clock hour) and 40 days old.
        ThinningCase{
            "HourBucketAndTooOld", {{1, 40 * kDay}, {2, 9600}, {3, 7800}, {4, 600}}, {3, 4}},
        ThinningCase{"DistinctHoursBothStay", {{1, 11400}, {2, 7800}, {3, 600}}, {1, 2, 3}},
        ThinningCase{"YoungerThanKeepAllAllStay", {{1, 3000}, {2, 2000}, {3, 1000}}, {1, 2, 3}},
        // 2 days and 2 days + 1 h fall in the same calendar day.
        ThinningCase{"OnePerDay", {{1, 2 * kDay + 3600}, {2, 2 * kDay}, {3, 60}}, {2, 3}},
        // 10 and 11 days fall in the same week.
        ThinningCase{"OnePerWeek", {{1, 11 * kDay}, {2, 10 * kDay}, {3, 60}}, {2, 3}},
        ThinningCase{"ManualNeverTouched",
                     {{1, 40 * kDay, false}, {2, 9600, false}, {3, 7800}, {4, 9000}, {5, 60}},
                     {1, 2, 3, 5}},
        ThinningCase{"NewestStaysWhateverItsAge", {{1, 50 * kDay}, {2, 40 * kDay}}, {2}},
        ThinningCase{"SingleAutomaticStays", {{1, 40 * kDay}, {2, 45 * kDay, false}}, {1, 2}},
        // Equal times: the earlier in the list counts as the newer and claims the bucket.
        ThinningCase{"EqualTimesKeepListOrder", {{1, 7800}, {2, 7800}, {3, 60}}, {1, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SnapshotThinningTimeTest, CreationInTheFutureCountsAsAgeZero) {
    std::vector<SnapshotRecord> snapshots = records({{1, 40 * kDay}, {2, 0}});
    snapshots[0].created_at = kNow + 100;  // the clock went back
    snapshots.push_back(record(3, kNow + 50, true));
    EXPECT_EQ(thin_auto_snapshots(snapshots, kNow, kRetention), 0u);
    EXPECT_EQ(seqs(snapshots), (std::vector<std::uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace velmora::state::snapshot_thinning_test
