#include "object_lock.hpp"

#include <gtest/gtest.h>

namespace velmora::s3::object_lock_test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(RetainUntilTextTest, AddsWholeDaysAndKeepsTheTimeOfDay) {
    const struct {
        system_clock::time_point instant;
        std::uint32_t days;
        std::string_view text;
    } cases[] = {
        {sys_days(2026y / March / 30) + 23h + 59min + 59s + 500ms, 30, "2026-04-29T23:59:59.5Z"},
        {sys_days(2027y / January / 13) + 8h + 45min + 12s, 0, "2027-01-13T08:45:12Z"},
        {sys_days(2027y / January / 13) + 8h + 45min + 12s + 340ms, 0, "2027-01-13T08:45:12.34Z"},
        {sys_days(2027y / January / 13) + 100ns, 0, "2027-01-13T00:00:00.0000001Z"},
        {sys_days(2028y / February / 28) + 10h, 1, "2028-02-29T10:00:00Z"},
        {sys_days(2027y / December / 31), 1, "2028-01-01T00:00:00Z"},
        {sys_days(2026y / March / 30) + 1h, 2'912'354, "9999-12-31T01:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(retain_until_text(c.instant, c.days), std::string(c.text)) << c.text;
    }
}

TEST(RetainUntilTextTest, RefusesDatesPastTheYear9999) {
    const system_clock::time_point now = sys_days(2026y / March / 30);
    for (const std::uint32_t days : {2'912'355u, 4'294'967'295u}) {
        const storage::Result<std::string> text = retain_until_text(now, days);
        ASSERT_FALSE(text) << days;
        EXPECT_EQ(text.error().kind, storage::StorageErrorKind::Backend);
        EXPECT_NE(text.error().message().find("9999"), std::string::npos);
    }
}

TEST(ObjectLockHeadersTest, AsksForComplianceUntilTheRetainUntilDate) {
    const auto headers = object_lock_headers(sys_days(2028y / February / 28) + 10h, 1);
    ASSERT_TRUE(headers);
    EXPECT_EQ(*headers, (std::vector<storage::HttpHeader>{
                            {"x-amz-object-lock-mode", "COMPLIANCE"},
                            {"x-amz-object-lock-retain-until-date", "2028-02-29T10:00:00Z"},
                        }));
}

}  // namespace
}  // namespace velmora::s3::object_lock_test
