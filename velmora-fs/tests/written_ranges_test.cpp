#include <gtest/gtest.h>

#include <limits>
#include <velmora/fs/written_ranges.hpp>

namespace velmora::fs::written_ranges_test {
namespace {

struct Write {
    std::uint64_t offset;
    std::uint64_t length;
};

struct MergeCase {
    const char* name;
    std::vector<Write> writes;
    WrittenRanges expected;
};

class MergeDirtyRanges : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeDirtyRanges, MergesOverlappingAndTouchingRanges) {
    WrittenRanges ranges;
    for (const Write& write : GetParam().writes)
        merge_dirty_ranges(ranges, write.offset, write.length);
    EXPECT_EQ(ranges, GetParam().expected);
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, MergeDirtyRanges,
    ::testing::Values(
        MergeCase{
            "touching_then_empty_then_spanning", {{0, 10}, {10, 5}, {20, 0}, {3, 30}}, {{0, 33}}},
        MergeCase{"overlapping_and_touching", {{0, 10}, {5, 15}, {20, 10}}, {{0, 30}}},
        MergeCase{"apart_kept_sorted", {{50, 10}, {0, 10}, {20, 5}}, {{0, 10}, {20, 25}, {50, 60}}},
        MergeCase{"gap_filled_later", {{0, 10}, {20, 10}, {10, 10}}, {{0, 30}}},
        MergeCase{"inside_an_existing_range", {{0, 100}, {40, 10}}, {{0, 100}}},
        MergeCase{"empty_write_adds_nothing", {{7, 0}}, {}},
        MergeCase{"end_saturates", {{kMax - 5, 100}}, {{kMax - 5, kMax}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoversStartTo, NeedsOneRangeFromZeroToTheLength) {
    const WrittenRanges from_zero = {{0, 60}, {70, 100}};
    EXPECT_TRUE(covers_start_to(from_zero, 60));
    EXPECT_FALSE(covers_start_to(from_zero, 100));
    EXPECT_FALSE(covers_start_to({{1, 100}}, 50));
    EXPECT_FALSE(covers_start_to({}, 1));
    EXPECT_TRUE(covers_start_to({}, 0));
}

}  // namespace
}  // namespace velmora::fs::written_ranges_test
