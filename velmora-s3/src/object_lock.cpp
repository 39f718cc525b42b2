#include "object_lock.hpp"

#include <fmt/format.h>

namespace velmora::s3 {

storage::Result<std::string> retain_until_text(std::chrono::system_clock::time_point instant,
                                               std::uint32_t retention_days) {
    using namespace std::chrono;
    const sys_days date = floor<days>(instant);
    const nanoseconds time_of_day = instant - date;
    const sys_days until = date + days(retention_days);
    if (until < sys_days(year(0) / January / 1) || until > sys_days(year(9999) / December / 31)) {
        return std::unexpected(storage::StorageError::backend(
            fmt::format("data di conservazione Object Lock fuori dagli anni 0-9999 ({} giorni)",
                        retention_days)));
    }
    const year_month_day ymd(until);
    const hh_mm_ss<nanoseconds> clock(time_of_day);
    std::string text =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                    unsigned(ymd.day()), clock.hours().count(), clock.minutes().count(),
                    clock.seconds().count());
    if (const auto nanos = clock.subseconds().count(); nanos != 0) {
        std::string fraction = fmt::format("{:09}", nanos);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + "Z";
}

storage::Result<std::vector<storage::HttpHeader>> object_lock_headers(
    std::chrono::system_clock::time_point now, std::uint32_t retention_days) {
    storage::Result<std::string> until = retain_until_text(now, retention_days);
    if (!until) return std::unexpected(std::move(until.error()));
    return std::vector<storage::HttpHeader>{
        {"x-amz-object-lock-mode", "COMPLIANCE"},
        {"x-amz-object-lock-retain-until-date", std::move(*until)},
    };
}

}  // namespace velmora::s3
