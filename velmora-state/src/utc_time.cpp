/*
 * Formats Unix seconds as a UTC date and time by integer arithmetic alone, with no locale or time
 * zone data, and reads the system clock in whole seconds.
 */
#include <fmt/format.h>

#include <chrono>
#include <velmora/state/utc_time.hpp>

namespace velmora::state {

namespace {

struct CivilDate {
    std::uint64_t year = 0;
    std::uint64_t month = 0;
    std::uint64_t day = 0;
};

// Day count since 1970-01-01 to its date, counting eras of 400 years from 0000-03-01 so that
// the leap day ends each year.
CivilDate civil_date(std::uint64_t days_since_epoch) {
    // Day 0 gives z 719468, era 4 and doe 135080, then yoe 369 and doy 306, so mp is 10 and the
    // result 1970-01-01.
    const std::uint64_t z = days_since_epoch + 719468;
    const std::uint64_t era = z / 146097;
    const std::uint64_t doe = z % 146097;
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    // Months count from March as 0, so January and February are 10 and 11 and belong to the next
    // calendar year, added below.
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::uint64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::string format_utc_time(std::uint64_t unix_seconds) {
    const CivilDate date = civil_date(unix_seconds / 86400);
    const std::uint64_t second_of_day = unix_seconds % 86400;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", date.year, date.month, date.day,
                       second_of_day / 3600, second_of_day % 3600 / 60, second_of_day % 60);
}

std::uint64_t unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 reads as 0 instead of wrapping to a huge unsigned value.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace velmora::state
