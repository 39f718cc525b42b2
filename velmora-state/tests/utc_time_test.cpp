/*
 * Checks the text form of Unix times at calendar edges, and the current time against the C library
 * clock.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <velmora/state/utc_time.hpp>

namespace velmora::state::utc_time_test {
namespace {

TEST(UtcTimeTest, FormatsCivilDatesAcrossLeapRules) {
    // The two 2100 cases lie 5097600 seconds apart, which is 59 days: 31 of January and 28 of
    // February. The last case shows that the year may grow to five digits.
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        {951782400, "2000-02-29 00:00:00 UTC"},  // leap day of a 400-year century
        {951868800, "2000-03-01 00:00:00 UTC"},
        {4102444800, "2100-01-01 00:00:00 UTC"},
        {4107542400, "2100-03-01 00:00:00 UTC"},  // 2100 has no 29 February
        {1772355907, "2026-03-01 09:05:07 UTC"},
        {253402300799, "9999-12-31 23:59:59 UTC"},
        {253402300800, "10000-01-01 00:00:00 UTC"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(format_utc_time(seconds), text) << seconds;
    }
}

TEST(UtcTimeTest, NowCountsWholeSeconds) {
    const auto expected = static_cast<std::uint64_t>(std::time(nullptr));
    // The clock is read twice and may tick in between, hence the tolerance; as doubles, the
    // difference cannot wrap below zero.
    EXPECT_NEAR(static_cast<double>(unix_seconds_now()), static_cast<double>(expected), 2.0);
}

}  // namespace
}  // namespace velmora::state::utc_time_test
