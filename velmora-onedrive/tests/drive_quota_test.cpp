#include "drive_quota.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::onedrive::drive_quota_test {
namespace {

using storage::QuotaInfo;

std::string drive(std::string_view quota) {
    return R"({"id": "b!x", "quota": )" + std::string(quota) + "}";
}

TEST(ParseDriveQuota, TakesIntegersAndDigitTextsThatFit) {
    constexpr std::nullopt_t absent = std::nullopt;
    const struct {
        std::string text;
        QuotaInfo quota;
    } cases[] = {
        {drive(R"({"used": 100, "total": 1000, "remaining": 900, "deleted": 0})"),
         {100, 1000, 900}},
        {drive(R"({"used": "123", "total": "+1000", "remaining": "18446744073709551615"})"),
         {123, 1000, 18446744073709551615u}},
        {drive(R"({"used": "", "total": "+", "remaining": "-5"})"), {}},
        {drive(R"({"used": "++1", "total": " 1", "remaining": "1e3"})"), {}},
        {drive(R"({"used": -1, "total": 12.5, "remaining": 18446744073709551616})"), {}},
        {drive(R"({"used": "18446744073709551616", "total": null, "remaining": true})"), {}},
        {drive(R"({"used": 0})"), {0, absent, absent}},
        {drive(R"("full")"), {}},
        {R"({"owner": {}})", {}},
        {"<html>", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_drive_quota(c.text), c.quota) << c.text;
    }
}

}  // namespace
}  // namespace velmora::onedrive::drive_quota_test
