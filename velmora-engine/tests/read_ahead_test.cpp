#include <gtest/gtest.h>

#include <limits>
#include <velmora/engine/read_ahead.hpp>

namespace velmora::engine::read_ahead_test {
namespace {

// One read, what the plan made for it listed, and the range the read-ahead gave for it.
struct ReadStep {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t listed_end;
    AheadRange expected;
};

constexpr std::uint64_t kWindow = kReadAheadBytes;
constexpr std::uint64_t kFar = std::uint64_t{100} << 20;
constexpr std::uint64_t kEarly = kFar + kSequentialSlack;  // ahead of the run, within reach
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();

TEST(ReadAheadTest, ReadsNearTheRunMoveTheWindowAndOthersEndTheRun) {
    const ReadStep steps[] = {
        {0, 4, 20, {4, 4 + kWindow}},       // the first read at 0 starts a run
        {4, 4, 20, {20, 8 + kWindow}},      // from where the listing ended
        {8, 100, 0, {108, 108 + kWindow}},  // a plan listing nothing moves nothing
        {50, 10, 0, {108, 108 + kWindow}},  // one arriving late stays in the run
        {kFar, 4, 0, {}},                   // a jump ends the run
        {kFar + 4, 4, kFar + 2000, {kFar + 8, kFar + 8 + kWindow}},  // reading on starts another
        {kEarly, 4, 0, {kEarly + 4, kEarly + 4 + kWindow}},          // one arriving early too
        {0, 4, 0, {}},                                               // back to the start: no run
        {kLast - 2, 2, 0, {}},                                       // far from where the run was
        {kLast, 10, 0, {kLast, kLast}},  // sums saturate: nothing past the end
    };
    ReadAhead read_ahead;
    for (const ReadStep& step : steps) {
        SCOPED_TRACE(::testing::Message() << "read at " << step.offset);
        EXPECT_EQ(read_ahead.next(step.offset, step.length), step.expected);
        read_ahead.listed(step.listed_end);
    }
    EXPECT_TRUE(AheadRange(kLast, kLast).empty());
}

}  // namespace
}  // namespace velmora::engine::read_ahead_test
