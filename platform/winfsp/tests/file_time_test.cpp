/*
 * Checks the conversion between timespec values and Windows file times, which count 100-nanosecond
 * ticks from 1601, in both directions and at the limits of the unsigned range.
 */
#include <gtest/gtest.h>

#include <velmora/winfsp/file_time.hpp>

namespace velmora::winfsp::file_time_test {
namespace {

TEST(FileTime, ConvertsBothWays) {
    struct Case {
        std::timespec time;
        std::uint64_t file_time;
    };
    // One second is 10000000 ticks and 500 ns are 5, so {1, 500} lands 10000005 ticks past the
    // Unix epoch.
    const Case cases[] = {
        {{0, 0}, kFileTimeUnixEpoch},
        {{1, 500}, kFileTimeUnixEpoch + 10000005},
        {{1700000000, 123456700}, 116444736000000000 + 17000000001234567},
        {{-11644473600, 0}, 0},  // 1601-01-01
        {{-1, 0}, kFileTimeUnixEpoch - 10000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_time_from_timespec(c.time), c.file_time) << c.time.tv_sec;
        const std::timespec back = timespec_from_file_time(c.file_time);
        EXPECT_EQ(back.tv_sec, c.time.tv_sec);
        EXPECT_EQ(back.tv_nsec, c.time.tv_nsec);
    }
}

TEST(FileTime, OutOfRangeTimesAreClamped) {
    EXPECT_EQ(file_time_from_timespec({-11644473601, 0}), 0u);
    // This many seconds times 10000000 no longer fits in 64 bits.
    EXPECT_EQ(file_time_from_timespec({INT64_MAX / 2, 0}), UINT64_MAX);
}

TEST(FileTime, DropsNanosecondsBelowATick) {
    EXPECT_EQ(file_time_from_timespec({0, 99}), kFileTimeUnixEpoch);
}

}  // namespace
}  // namespace velmora::winfsp::file_time_test
